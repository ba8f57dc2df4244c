// The devices' cards: their values by group, their health and alarms.
"use strict";

// The groups and their order are the device type's profile's, as the API
// gives them.
function valueGroups(snapshot) {
  const values = snapshot.values;
  const boxes = [];
  for (const {key: group, title} of snapshot.groups || []) {
    const members = values.filter((v) => v.group === group);
    if (members.length === 0) continue;
    const rows = members.map((v) => el("tr", {}, [
      el("td", {class: "name", text: v.name}),
      el("td", {class: "value", "data-name": v.name, text: shown(v.value)}),
      el("td", {class: "unit", text: v.unit}),
    ]));
    boxes.push(el("div", {class: "group", "data-group": group}, [
      el("h3", {text: title}), el("table", {}, rows)]));
  }
  return el("div", {class: "groups"}, boxes);
}

// A device whose last good cycle is old shows its values greyed, and says
// since when they are what they are.
function freshness(d) {
  const notes = [];
  if (d.stale) {
    notes.push(el("div", {class: "stale-note", text: d.last_good
      ? "stale: no good cycle since " + d.last_good + " (" + d.age_seconds + " s ago); the values and alarms below are as they were then"
      : "stale: no good cycle yet"}));
  }
  if (d.restored) {
    notes.push(el("div", {class: "restored-note",
      text: "restored from history: the stored record of " + d.last_update + ", not measured since the start"}));
  }
  return notes;
}

function deviceCard(d) {
  const facts = el("div", {class: "facts"}, [
    el("span", {class: "health " + d.health.replace(" ", "-"), text: d.health}),
    document.createTextNode(" " + d.link + " · every " + d.interval_ms + " ms · " + d.cycles +
      " cycles · " + d.errors + " failed exchanges · last update " + (d.last_update || "none") +
      (d.last_error ? " · last error: " + d.last_error : "")),
  ]);
  return el("article", {class: "device" + (d.stale ? " stale" : ""), id: "device-" + d.data_id}, [
    el("h2", {text: "data id " + d.data_id + " · " + d.type}),
    facts,
    ...freshness(d),
    valueGroups(d.snapshot),
    ...alarmList(d),
  ]);
}

function render(devices) {
  document.getElementById("devices").replaceChildren(...devices.map(deviceCard));
}
