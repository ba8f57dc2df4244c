// The alarms as an operator reads them: a summary of what stands on every
// device at the top of the page, and each card's own; both the most severe
// first (a larger level is more severe), then the oldest, as the API orders
// them. Each level has its word and its class, and so its colour.
"use strict";

function levelClass(level) { return level === null || level === undefined ? "level-none" : "level-" + level; }

function levelBadge(level) {
  return el("span", {class: "level " + levelClass(level),
    text: level === null || level === undefined ? "no level" : "level " + level});
}

function durationText(s) {
  if (s < 60) return s + " s";
  if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s";
  if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor(s % 3600 / 60) + " min";
  return Math.floor(s / 86400) + " d " + Math.floor(s % 86400 / 3600) + " h";
}


// When it was raised, as the summary says it too; `since` (when this
// devhost first saw it stand) for a server that gives no more.
function raisedOf(a) { return a.raised || a.since; }

function alarmList(d) {
  const alarms = d.alarms.length === 0
    ? [el("div", {class: "no-alarm", text: "no alarm stands"})]
    : d.alarms.map((a) => el("div", {class: "alarm " + levelClass(a.level), "data-key": a.key}, [
        levelBadge(a.level),
        document.createTextNode(" " + (a.signal || a.key) + ": " + a.text +
          (raisedOf(a) ? " (since " + clockText(raisedOf(a)) + ")" : ""))]));
  const changes = d.alarm_changes.slice().reverse().map((c) => el("div", {text: c}));
  return [el("div", {class: "alarms"}, alarms), el("div", {class: "changes"}, changes)];
}

function summaryRow(a, now) {
  const raised = parseApiTime(a.raised);
  const age = now && raised ? Math.max(0, Math.round((now.instant - raised.instant) / 1000)) : null;
  const value = a.value === null ? "no value" : shown(a.value) + (a.unit ? " " + a.unit : "");
  return el("div", {class: "summary-alarm " + levelClass(a.level), "data-device": a.data_id,
    "data-key": a.key}, [
    levelBadge(a.level),
    el("span", {class: "summary-device", text: "data id " + a.data_id}),
    el("span", {class: "summary-signal", text: a.signal || a.id}),
    el("span", {class: "summary-value", text: value}),
    el("span", {class: "summary-since", text: "since " + clockText(a.raised)}),
    el("span", {class: "summary-for", text: age === null ? "" : "for " + durationText(age)}),
  ]);
}

// What stands, across the devices; once a second with the page's refresh.
async function refreshAlarmSummary() {
  const box = document.getElementById("alarm-summary");
  try {
    const reply = await fetch("/api/v1/alarms?changes=0", {cache: "no-store"});
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    const body = await reply.json();
    const now = parseApiTime(body.time);
    const n = body.standing.length;
    box.className = n === 0 ? "quiet" : "alarming";
    // Patched, as the rest of the page, so that a selection survives.
    patchChildren(box, [
      el("h2", {text: n === 0 ? "No alarm stands" : n + (n === 1 ? " alarm stands" : " alarms stand")}),
      ...body.standing.map((a) => summaryRow(a, now))]);
  } catch (e) {
    box.classList.add("lost");
  }
}
