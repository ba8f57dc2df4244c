// The devices: a row each in the overview, filtered as the URL's fragment
// says, and the full card of those an operator opened, with their values by
// group, their health and alarms.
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

// `lost`: since when devhost has not answered, said on the card itself,
// since one scrolled down to it does not see the header.
function deviceCard(d, lost) {
  const facts = el("div", {class: "facts"}, [
    el("span", {class: "health " + d.health.replace(" ", "-"), text: d.health}),
    document.createTextNode(" " + d.link + " · every " + d.interval_ms + " ms · " + d.cycles +
      " cycles · " + d.errors + " failed exchanges · last update " + (d.last_update || "none") +
      (d.last_error ? " · last error: " + d.last_error : "")),
  ]);
  return el("article", {class: "device" + (d.stale ? " stale" : "") + (lost ? " lost" : ""),
    id: "device-" + d.data_id, "data-id": d.data_id}, [
    el("h2", {}, [document.createTextNode("data id " + d.data_id + " · " + d.type),
      el("button", {class: "close", type: "button", "data-close": d.data_id, title: "close",
        text: "×"})]),
    // Always there, so that its coming and going moves no other node.
    el("div", lost ? {class: "lost-note", text: lostText(lost) + "; what follows is as it was then"}
      : {class: "lost-note", hidden: ""}),
    facts,
    ...freshness(d),
    valueGroups(d.snapshot),
    ...alarmList(d),
  ]);
}

function lostText(lost) {
  return lost.since ? "devhost has not answered since " + lost.since : "devhost not reached yet";
}

// What the overview shows of a device, from the compact form the page
// refreshes with or from the full one it starts with.
function overviewOf(d) {
  if (d.key_values) return d;
  const roles = d.snapshot.roles || {};
  const inOverview = new Set(d.snapshot.overview || []);
  return Object.assign({}, d, {
    alarm_count: d.alarms.length,
    key_values: d.snapshot.values.filter((v) => inOverview.has(v.name)).map((v) =>
      ({name: v.name, role: roles[v.name], value: v.value, unit: v.unit})),
  });
}

// The filter, as the fragment keeps it: "#state=failing&alarms=1&id=12".
const filter = {id: "", state: "", alarms: false};

// "12", "12,14", "10-19": the data ids asked for; null for every one, and
// for a text that names none (so that a half-typed one hides nothing).
function idRanges(text) {
  const ranges = [];
  for (const part of text.split(",")) {
    const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (m) ranges.push([Number(m[1]), Number(m[2] === undefined ? m[1] : m[2])]);
  }
  return ranges.length > 0 ? ranges : null;
}

function shownByFilter(o) {
  const ranges = idRanges(filter.id);
  if (ranges && !ranges.some(([a, b]) => o.data_id >= a && o.data_id <= b)) return false;
  if (filter.state === "stale" ? !o.stale : filter.state && o.health !== filter.state) return false;
  return !filter.alarms || o.alarm_count > 0;
}


// The roles the table has a column for, in the order the devices first
// give them (a meter's phase voltages, then its total power).
function roleColumns(rows) {
  const roles = [];
  for (const o of rows) {
    for (const v of o.key_values) if (!roles.includes(v.role)) roles.push(v.role);
  }
  return roles;
}

// A role's values on one line: "230.1 / 229.8 / 230.4 V".
function roleText(o, role) {
  const values = o.key_values.filter((v) => v.role === role);
  if (values.length === 0) return "";
  const units = new Set(values.map((v) => v.unit));
  return units.size === 1
    ? values.map((v) => shown(v.value)).join(" / ") + (values[0].unit ? " " + values[0].unit : "")
    : values.map((v) => shown(v.value) + " " + v.unit).join(" / ");
}

function overviewRow(o, roles, open, lost) {
  const state = o.health + (o.stale ? " · stale" : "") + (o.restored ? " · restored" : "");
  // The day apart, for a narrow screen to leave out.
  const day = o.last_good ? clockText(o.last_good).split(" ") : [];
  const last = day.length === 2
    ? [el("span", {class: "day", text: day[0] + " "}), document.createTextNode(day[1] +
      (o.age_seconds === null ? "" : " (" + o.age_seconds + " s ago)"))]
    : [document.createTextNode(o.last_good ? clockText(o.last_good) : "none yet")];
  const attrs = {"data-id": o.data_id, class: "row " + o.health.replace(" ", "-") +
    (o.stale ? " stale" : "") + (open ? " open" : "") + (lost ? " lost" : ""),
    "aria-expanded": open ? "true" : "false"};
  if (!shownByFilter(o)) attrs.hidden = "";
  return el("tr", attrs, [
    el("td", {class: "id", text: String(o.data_id)}),
    el("td", {class: "type", text: o.type}),
    el("td", {class: "status"}, [el("span", {class: "health " + o.health.replace(" ", "-"),
      text: state}), ...(lost ? [el("div", {class: "lost-note", text: lostText(lost)})] : [])]),
    el("td", {class: "last-good"}, last),
    el("td", {class: "alarm-count" + (o.alarm_count > 0 ? " standing" : ""),
      text: String(o.alarm_count)}),
    ...roles.map((r) => el("td", {class: "key", "data-role": r, text: roleText(o, r)})),
  ]);
}

const opened = new Set();   // data ids whose card is open
let redraws = 0;            // renders, each a patch of what was there
let renderTotal = 0;        // their time together, in ms

// `rows` every device in overview form, `cards` those open in full, `lost`
// null while devhost answers. The render's own time goes into the
// overview's data-render-ms, for the page's cost to be measured in a
// browser.
function render(rows, cards, lost) {
  const started = performance.now();
  redraws++;
  const overviews = rows.map(overviewOf);
  const roles = roleColumns(overviews);
  patchChildren(document.getElementById("overview-head"), [el("tr", {}, [
    el("th", {text: "data id"}), el("th", {text: "type"}), el("th", {text: "state"}),
    el("th", {text: "last good cycle"}), el("th", {text: "alarms"}),
    ...roles.map((r) => el("th", {text: r})),
  ])]);
  patchKeyed(document.getElementById("overview-rows"),
    overviews.map((o) => overviewRow(o, roles, opened.has(o.data_id), lost)), "data-id", redraws);
  const shownCount = overviews.filter(shownByFilter).length;
  const count = document.getElementById("overview-count");
  const countText = shownCount + " of " + overviews.length + " devices";
  if (count.textContent !== countText) count.textContent = countText;
  const byId = new Map(cards.map((d) => [d.data_id, d]));
  const open = overviews.filter((o) => opened.has(o.data_id) && byId.has(o.data_id));
  patchKeyed(document.getElementById("devices"),
    open.map((o) => deviceCard(byId.get(o.data_id), lost)), "data-id", redraws);
  const box = document.getElementById("overview");
  box.setAttribute("data-redraws", String(redraws));
  box.setAttribute("data-replaced", String(patched.replaced));
  const took = performance.now() - started;
  renderTotal += took;
  box.setAttribute("data-render-ms", took.toFixed(2));
  box.setAttribute("data-render-total-ms", renderTotal.toFixed(2));
}
