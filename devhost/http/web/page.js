// devhost's page: the devices from /api/v1/devices once a second, and a
// plot of the measurements picked, from the history and then live.
"use strict";

const plot = {
  device: null,     // data id plotted
  names: [],        // measurements plotted
  rows: [],         // [x, v1, v2, ...], x the controller's wall time (below); null rows at gaps
  newest: null,     // the instant (ms) of the newest record plotted
  offset: 0,        // the controller's offset from UTC (minutes) the axis shows
  window: "",       // the range last asked for, as sent
  graph: null,
  loading: false,
};

let latest = [];    // the devices as last fetched
let clock = null;   // the controller's clock as last fetched: {instant, offset, at}

function el(tag, attrs, children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const c of children || []) e.appendChild(c);
  return e;
}

function pad(n) { return String(n).padStart(2, "0"); }

// Times as the API writes them: RFC 3339, the controller's local time with
// its offset from UTC ("2026-12-19T05:41:17+08:00"). The plot runs on the
// controller's clock, whatever the browser's zone: each record is placed at
// its instant, and the axis shows that instant at the controller's offset
// (an x whose UTC fields are the controller's wall time, labelsUTC).
function parseApiTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|([+-])(\d{2}):(\d{2}))$/.exec(text || "");
  if (!m) return null;
  const offset = m[8] === "Z" ? 0 : (m[9] === "-" ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11]));
  const wall = Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) +
    (m[7] ? Math.round(Number(m[7]) * 1000) : 0);
  return {instant: wall - offset * 60000, offset: offset};
}

function offsetText(minutes) {
  const a = Math.abs(minutes);
  return (minutes < 0 ? "-" : "+") + pad(Math.floor(a / 60)) + ":" + pad(a % 60);
}

// The instant as the controller's clock shows it.
function wallClock(instant, offset) { return new Date(instant + offset * 60000); }

function wallText(d) {
  return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) + "T" +
    pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes()) + ":" + pad(d.getUTCSeconds());
}

// An instant for the API, in the controller's time with its offset.
function apiTime(instant, offset) { return wallText(wallClock(instant, offset)) + offsetText(offset); }

// The controller's clock now, reckoned from its last answer.
function controllerNow() {
  return clock ? {instant: clock.instant + (Date.now() - clock.at), offset: clock.offset} : null;
}

function shown(v) {
  if (typeof v !== "number") return String(v);
  return Math.abs(v) >= 1000 ? v.toFixed(1) : v.toFixed(3).replace(/\.?0+$/, (s) => s.startsWith(".") ? "" : s);
}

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
  const alarms = d.alarms.length === 0
    ? [el("div", {class: "no-alarm", text: "no alarm stands"})]
    : d.alarms.map((a) => el("div", {class: "alarm", "data-key": a.key,
        text: "⚠ " + a.key + ": " + a.text + (a.since ? " (since " + a.since.replace("T", " ") + ")" : "")}));
  const changes = d.alarm_changes.slice().reverse().map((c) => el("div", {text: c}));
  return el("article", {class: "device" + (d.stale ? " stale" : ""), id: "device-" + d.data_id}, [
    el("h2", {text: "data id " + d.data_id + " · " + d.type}),
    facts,
    ...freshness(d),
    valueGroups(d.snapshot),
    el("div", {class: "alarms"}, alarms),
    el("div", {class: "changes"}, changes),
  ]);
}

function render(devices) {
  const box = document.getElementById("devices");
  box.replaceChildren(...devices.map(deviceCard));
  const select = document.getElementById("plot-device");
  if (select.options.length !== devices.length) {
    select.replaceChildren(...devices.map((d) => el("option", {value: d.data_id, text: "data id " + d.data_id})));
    if (plot.device === null && devices.length > 0) choosePlot(devices[0].data_id);
  }
}

function numericNames(device) {
  return device ? device.snapshot.values.filter((v) => typeof v.value === "number") : [];
}

function nameBoxes(device) {
  const box = document.getElementById("plot-names");
  box.replaceChildren(...numericNames(device).map((v) => {
    const input = el("input", {type: "checkbox", value: v.name});
    input.checked = plot.names.includes(v.name);
    input.addEventListener("change", () => {
      plot.names = [...box.querySelectorAll("input:checked")].map((i) => i.value);
      loadHistory();
    });
    return el("label", {}, [input, document.createTextNode(" " + v.name + (v.unit ? " (" + v.unit + ")" : ""))]);
  }));
}

function choosePlot(dataId) {
  plot.device = Number(dataId);
  const device = latest.find((d) => d.data_id === plot.device);
  const names = numericNames(device).map((v) => v.name);
  // What the profile marks as the phases' voltages first: what an operator
  // looks at before anything else.
  const roles = device ? device.snapshot.roles || {} : {};
  const voltages = names.filter((n) => roles[n] === "phase voltage");
  plot.names = voltages.length > 0 ? voltages : names.slice(0, 1);
  nameBoxes(device);
  loadHistory();
}

function draw() {
  const box = document.getElementById("plot");
  const records = plot.rows.filter((r) => !r.gap);
  box.setAttribute("data-points", String(records.length));
  box.setAttribute("data-gaps", String(plot.rows.length - records.length));
  box.setAttribute("data-window", plot.window);
  box.setAttribute("data-first", records.length > 0 ? wallText(records[0][0]) : "");
  box.setAttribute("data-last", records.length > 0 ? wallText(records[records.length - 1][0]) : "");
  if (plot.names.length === 0 || records.length === 0) {
    if (plot.graph) { plot.graph.destroy(); plot.graph = null; }
    box.textContent = plot.names.length === 0 ? "pick a measurement" : "no data in this range yet";
    return;
  }
  const labels = ["time", ...plot.names];
  const xlabel = "controller time, UTC" + offsetText(plot.offset);
  if (plot.graph && plot.graph.getLabels().join("\u0001") === labels.join("\u0001") &&
      plot.graph.getOption("xlabel") === xlabel) {
    plot.graph.updateOptions({file: plot.rows});
    return;
  }
  if (plot.graph) plot.graph.destroy();
  box.textContent = "";
  // A missed cycle is a gap, not a line across it.
  plot.graph = new Dygraph(box, plot.rows, {labels: labels, legend: "always", labelsUTC: true,
    xlabel: xlabel, connectSeparatedPoints: false});
}

function plottedDevice() { return latest.find((d) => d.data_id === plot.device); }

// A record's row, after a row of nothing where records are missing: more
// than two and a half of the device's intervals since the one before. The
// records' times are whole seconds, so a device polled more often than once
// a second is judged as if polled once a second: its next second's records
// come a whole second after this one's, and none is missing.
function addRow(instant, values) {
  const device = plottedDevice();
  const interval = device && device.interval_ms > 0 ? Math.max(device.interval_ms, 1000) : 0;
  if (plot.newest !== null && interval > 0 && instant - plot.newest > 2.5 * interval) {
    const gap = [wallClock((plot.newest + instant) / 2, plot.offset), ...plot.names.map(() => null)];
    gap.gap = true;
    plot.rows.push(gap);
  }
  plot.rows.push([wallClock(instant, plot.offset),
    ...plot.names.map((n) => (typeof values[n] === "number" ? values[n] : null))]);
  plot.newest = instant;
}

// Rows before the window's start go, and a gap left first with them.
function trim(oldest) {
  const start = wallClock(oldest, plot.offset).getTime();
  while (plot.rows.length > 0 && (plot.rows[0].gap || plot.rows[0][0].getTime() < start)) {
    plot.rows.shift();
  }
}

async function loadHistory() {
  const now = controllerNow();
  if (plot.device === null || !now) return;
  const seconds = Number(document.getElementById("plot-range").value);
  // Whole seconds, as the records' times are.
  const until = Math.floor(now.instant / 1000) * 1000;
  const since = until - seconds * 1000;
  const status = document.getElementById("plot-status");
  plot.rows = [];
  plot.newest = null;
  plot.offset = now.offset;
  plot.window = apiTime(since, now.offset) + "/" + apiTime(until, now.offset);
  plot.loading = true;
  try {
    const reply = await fetch("/api/v1/devices/" + plot.device + "/history?format=json&since=" +
      encodeURIComponent(apiTime(since, now.offset)) + "&until=" +
      encodeURIComponent(apiTime(until, now.offset)));
    if (reply.ok) {
      const records = await reply.json();
      for (const r of records) {
        const t = parseApiTime(r.time);
        if (!t || !r.snapshot || t.instant < since || t.instant > until) continue;
        addRow(t.instant, r.snapshot);
      }
      status.textContent = records.length + " stored records";
    } else {
      status.textContent = "no history: " + (await reply.text()).trim() + "; live values only";
    }
  } catch (e) {
    status.textContent = "history not read: " + e;
  }
  plot.loading = false;
  draw();
}

// The latest snapshot joins the plot when its record is newer.
function appendLive() {
  if (plot.loading || plot.device === null) return;
  const device = plottedDevice();
  const t = device ? parseApiTime(device.snapshot.time) : null;
  const now = controllerNow();
  if (!t || !now || (plot.newest !== null && t.instant <= plot.newest)) return;
  const values = {};
  for (const v of device.snapshot.values) values[v.name] = v.value;
  addRow(t.instant, values);
  trim(now.instant - Number(document.getElementById("plot-range").value) * 1000);
  draw();
}

async function refresh() {
  const state = document.getElementById("state");
  try {
    const reply = await fetch("/api/v1/devices", {cache: "no-store"});
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    const body = await reply.json();
    const now = parseApiTime(body.time);
    if (now) clock = {instant: now.instant, offset: now.offset, at: Date.now()};
    latest = body.devices;
    render(latest);
    appendLive();
    state.textContent = "live";
    state.className = "state live";
    document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (e) {
    state.textContent = "devhost not reached";
    state.className = "state lost";
  }
  setTimeout(refresh, 1000);
}

document.getElementById("plot-device").addEventListener("change", (e) => choosePlot(e.target.value));
document.getElementById("plot-range").addEventListener("change", loadHistory);
refresh();
