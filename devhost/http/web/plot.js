// The plot of the measurements picked, from the history and then live.
"use strict";

const plot = {
  device: null,     // data id plotted
  names: [],        // measurements plotted
  rows: [],         // [x, [min, mean, max] per name], x the controller's wall time (below); null rows at gaps
  newest: null,     // the instant (ms) of the newest record plotted
  offset: 0,        // the controller's offset from UTC (minutes) the axis shows
  window: "",       // the range last asked for, as sent
  span: 0,          // the time (ms) a point of the stored history stands for; 0 for a record
  graph: null,
  loading: false,
};

// The plot's list of devices follows the devices the controller has.
function plotDevices(devices) {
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
  // A missed cycle is a gap, not a line across it. Each point is a band
  // from its least to its greatest value, its mean the line: a spike
  // thinned into a point of many records still shows.
  plot.graph = new Dygraph(box, plot.rows, {labels: labels, legend: "always", labelsUTC: true,
    xlabel: xlabel, connectSeparatedPoints: false, customBars: true});
}

function plottedDevice() { return latest.find((d) => d.data_id === plot.device); }

// A record's row, or a point's of the thinned history ([min, mean, max]
// per name, null for none), after a row of nothing where records are
// missing: more than two and a half of the device's intervals since the
// one before, or of the time a point stands for. The records' times are
// whole seconds, so a device polled more often than once a second is
// judged as if polled once a second: its next second's records come a
// whole second after this one's, and none is missing.
function addRow(instant, bars) {
  const device = plottedDevice();
  const interval = device && device.interval_ms > 0 ? Math.max(device.interval_ms, 1000, plot.span) : 0;
  if (plot.newest !== null && interval > 0 && instant - plot.newest > 2.5 * interval) {
    const gap = [wallClock((plot.newest + instant) / 2, plot.offset), ...plot.names.map(() => null)];
    gap.gap = true;
    plot.rows.push(gap);
  }
  plot.rows.push([wallClock(instant, plot.offset), ...bars]);
  plot.newest = instant;
}

function recordBars(values) {
  return plot.names.map((n) => (typeof values[n] === "number" ? [values[n], values[n], values[n]] : null));
}

// What the store holds of the device, beside the range: a range longer
// than it shows what there is.
async function showHeld(dataId) {
  const held = document.getElementById("plot-held");
  try {
    const reply = await fetch("/api/v1/devices/" + dataId + "/history/extent", {cache: "no-store"});
    if (!reply.ok) { held.textContent = ""; return; }
    const e = await reply.json();
    held.textContent = (e.records === 0 ? "nothing stored yet" :
      "stored: " + e.records + " records, " + clockText(e.oldest) + " to " + clockText(e.newest)) +
      (e.keeps_seconds ? "; keeps " + e.keep_rows + " records, " + spanText(e.keeps_seconds) : "");
    // What it holds already counts too: records of an interval longer than
    // the device's now, or of before a change of history_keep_rows.
    const oldest = parseApiTime(e.oldest), newest = parseApiTime(e.newest);
    const spans = oldest && newest ? (newest.instant - oldest.instant) / 1000 : 0;
    offerHeld(e.keeps_seconds === null ? null : Math.max(e.keeps_seconds, spans));
  } catch (e) {
    held.textContent = "";
  }
}

// "2 h 46 min" of 10000 s.
function spanText(seconds) {
  if (seconds >= 86400) return Math.floor(seconds / 86400) + " d " + Math.floor(seconds % 86400 / 3600) + " h";
  if (seconds >= 3600) return Math.floor(seconds / 3600) + " h " + Math.floor(seconds % 3600 / 60) + " min";
  return Math.floor(seconds / 60) + " min";
}

// The ranges the store can fill, at the device's interval and the rows it
// keeps (or holds already); a longer one is offered no more, and the
// longest it can fill is picked in its place: it would never be more than
// partly filled.
function offerHeld(keepsSeconds) {
  const select = document.getElementById("plot-range");
  let changed = false;
  for (const o of select.options) {
    const beyond = keepsSeconds !== null && keepsSeconds !== undefined &&
      Number(o.value) > keepsSeconds && o !== select.options[0];
    if (o.disabled !== beyond) o.disabled = beyond;
    if (beyond && o.selected) changed = true;
  }
  if (changed) {
    const fits = [...select.options].filter((o) => !o.disabled);
    const chosen = fits[fits.length - 1];
    // The attribute too, so that the page as saved or dumped says which.
    for (const o of select.options) o.defaultSelected = o === chosen;
    select.value = chosen.value;
    loadHistory();
  }
}

// Rows before the window's start go, and a gap left first with them.
function trim(oldest) {
  const start = wallClock(oldest, plot.offset).getTime();
  while (plot.rows.length > 0 && (plot.rows[0].gap || plot.rows[0][0].getTime() < start)) {
    plot.rows.shift();
  }
}

// "/?range=86400": the page opened on one of its ranges, as a link or a
// bookmark keeps it.
{
  const asked = new URLSearchParams(location.search).get("range");
  const select = document.getElementById("plot-range");
  if (asked && [...select.options].some((o) => o.value === asked)) select.value = asked;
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
  plot.span = 0;
  plot.offset = now.offset;
  plot.window = apiTime(since, now.offset) + "/" + apiTime(until, now.offset);
  plot.loading = true;
  const began = performance.now();
  // The fields plotted alone, in no more points than the plot is wide.
  const points = Math.max(300, Math.min(2000, document.getElementById("plot").clientWidth || 2000));
  const asked = "/api/v1/devices/" + plot.device + "/history?since=" +
    encodeURIComponent(apiTime(since, now.offset)) + "&until=" +
    encodeURIComponent(apiTime(until, now.offset)) +
    (plot.names.length > 0 ? "&fields=" + encodeURIComponent(plot.names.join(",")) : "");
  document.getElementById("plot-csv").setAttribute("href", asked + "&format=csv");
  showHeld(plot.device);
  try {
    const reply = plot.names.length === 0 ? null :
      await fetch(asked + "&format=json&points=" + points, {cache: "no-store"});
    if (reply === null) {
      status.textContent = "";
    } else if (reply.ok) {
      const body = await reply.json();
      // The time a point stands for: over more than an hour the buckets
      // are whole minutes, as few a bucket as keep within the points.
      const minutes = Math.floor(until / 60000) - Math.floor(since / 60000) + 1;
      plot.span = !body.thinned ? 0 :
        seconds > 3600 ? Math.ceil(minutes / points) * 60000 : (until - since) / points;
      // The reply's fields are the names asked, in that order.
      for (const p of body.points) {
        const t = parseApiTime(p.time);
        if (!t || t.instant < since || t.instant > until) continue;
        addRow(t.instant, plot.names.map((n, i) => p.mean[i] === null ? null : [p.min[i], p.mean[i], p.max[i]]));
      }
      // The range's records, told apart from the store's count beside it.
      status.textContent = "plotted: " + body.records + " records of this range" +
        (body.thinned ? " in " + body.points.length + " points" : "");
    } else {
      status.textContent = "no history: " + (await reply.text()).trim() + "; live values only";
    }
  } catch (e) {
    status.textContent = "history not read: " + e;
  }
  plot.loading = false;
  draw();
  document.getElementById("plot").setAttribute("data-load-ms", String(Math.round(performance.now() - began)));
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
  addRow(t.instant, recordBars(values));
  trim(now.instant - Number(document.getElementById("plot-range").value) * 1000);
  draw();
}

