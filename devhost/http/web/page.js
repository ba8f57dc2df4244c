// devhost's page: the devices from /api/v1/devices once a second, and a
// plot of the measurements picked, from the history and then live.
"use strict";

const GROUPS = [
  ["A", "phase A"], ["B", "phase B"], ["C", "phase C"],
  ["AB", "line AB"], ["BC", "line BC"], ["CA", "line CA"],
  ["average", "three-phase average"], ["total", "total"], ["energy", "energy"],
  ["ratio", "transformers"], ["other", "other"],
];

const plot = {
  device: null,     // data id plotted
  names: [],        // measurements plotted
  rows: [],         // [Date, v1, v2, ...]
  lastTime: "",     // the newest record time plotted
  graph: null,
  loading: false,
};

let latest = [];    // the devices as last fetched

function el(tag, attrs, children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const c of children || []) e.appendChild(c);
  return e;
}

function pad(n) { return String(n).padStart(2, "0"); }

// A local time as the history keeps it: "2024-03-05 07:08:09".
function recordTime(d) {
  return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " +
    pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
}

function parseRecordTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})[+-]\d{2}:\d{2}$/.exec(text || "");
  return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : null;
}

function shown(v) {
  if (typeof v !== "number") return String(v);
  return Math.abs(v) >= 1000 ? v.toFixed(1) : v.toFixed(3).replace(/\.?0+$/, (s) => s.startsWith(".") ? "" : s);
}

function valueGroups(values) {
  const boxes = [];
  for (const [group, title] of GROUPS) {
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
  return el("article", {class: "device", id: "device-" + d.data_id}, [
    el("h2", {text: "data id " + d.data_id + " · " + d.type}),
    facts,
    valueGroups(d.snapshot.values),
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
  const voltages = names.filter((n) => /^[ABC]相电压$/.test(n));
  plot.names = voltages.length > 0 ? voltages : names.slice(0, 1);
  nameBoxes(device);
  loadHistory();
}

function draw() {
  const box = document.getElementById("plot");
  box.setAttribute("data-points", String(plot.rows.length));
  if (plot.names.length === 0 || plot.rows.length === 0) {
    if (plot.graph) { plot.graph.destroy(); plot.graph = null; }
    box.textContent = plot.names.length === 0 ? "pick a measurement" : "no data in this range yet";
    return;
  }
  const labels = ["time", ...plot.names];
  if (plot.graph && plot.graph.getLabels().join("\u0001") === labels.join("\u0001")) {
    plot.graph.updateOptions({file: plot.rows});
    return;
  }
  if (plot.graph) plot.graph.destroy();
  box.textContent = "";
  plot.graph = new Dygraph(box, plot.rows, {labels: labels, legend: "always", connectSeparatedPoints: true});
}

function rowOf(time, values) {
  return [time, ...plot.names.map((n) => (typeof values[n] === "number" ? values[n] : null))];
}

async function loadHistory() {
  if (plot.device === null) return;
  const seconds = Number(document.getElementById("plot-range").value);
  const since = recordTime(new Date(Date.now() - seconds * 1000));
  const status = document.getElementById("plot-status");
  plot.rows = [];
  plot.lastTime = "";
  plot.loading = true;
  try {
    const reply = await fetch("/api/v1/devices/" + plot.device + "/history?format=json&since=" +
      encodeURIComponent(since));
    if (reply.ok) {
      const records = await reply.json();
      for (const r of records) {
        const t = parseRecordTime(r.time);
        if (!t || !r.snapshot) continue;
        plot.rows.push(rowOf(t, r.snapshot));
        plot.lastTime = r.time;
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
  const device = latest.find((d) => d.data_id === plot.device);
  if (!device || !device.snapshot.time || device.snapshot.time <= plot.lastTime) return;
  const t = parseRecordTime(device.snapshot.time);
  if (!t) return;
  const values = {};
  for (const v of device.snapshot.values) values[v.name] = v.value;
  plot.rows.push(rowOf(t, values));
  plot.lastTime = device.snapshot.time;
  const seconds = Number(document.getElementById("plot-range").value);
  const oldest = Date.now() - seconds * 1000;
  while (plot.rows.length > 1 && plot.rows[0][0].getTime() < oldest) plot.rows.shift();
  draw();
}

async function refresh() {
  const state = document.getElementById("state");
  try {
    const reply = await fetch("/api/v1/devices", {cache: "no-store"});
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    latest = (await reply.json()).devices;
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
