// The alarms of a device as its card shows them: those standing, then the
// latest changes, newest first.
"use strict";

function alarmList(d) {
  const alarms = d.alarms.length === 0
    ? [el("div", {class: "no-alarm", text: "no alarm stands"})]
    : d.alarms.map((a) => el("div", {class: "alarm", "data-key": a.key,
        text: "⚠ " + a.key + ": " + a.text + (a.since ? " (since " + a.since.replace("T", " ") + ")" : "")}));
  const changes = d.alarm_changes.slice().reverse().map((c) => el("div", {text: c}));
  return [el("div", {class: "alarms"}, alarms), el("div", {class: "changes"}, changes)];
}
