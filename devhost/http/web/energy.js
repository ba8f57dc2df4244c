// The energy chart: the energy imported and exported per hour or per day
// of the controller's calendar, for the device the plot shows, from
// /api/v1/devices/{id}/energy; bars drawn by hand in SVG, each with its
// numbers as its title, and the numbers in a table under the chart for
// screens that cannot hover.
"use strict";

const energy = {device: null, bucket: "", loadedAt: 0, loading: false, reply: null};
// Energy changes slowly: the bars are asked for again once a minute.
const kEnergyReload = 60000;
// The hours of the last day, the days of the last month.
const kEnergySpan = {hour: 23 * 3600 * 1000, day: 30 * 86400 * 1000};
const kEnergyDrawn = ["imported", "exported"];
const kSvg = "http://www.w3.org/2000/svg";

function svg(tag, attrs, children) {
  const e = document.createElementNS(kSvg, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const c of children || []) e.appendChild(c);
  return e;
}

function energyTick() {
  const now = controllerNow();
  if (energy.loading || plot.device === null || !now) return;
  const bucket = document.getElementById("energy-bucket").value;
  if (energy.device === plot.device && energy.bucket === bucket &&
      Date.now() - energy.loadedAt < kEnergyReload) return;
  loadEnergy(plot.device, bucket, now);
}

async function loadEnergy(device, bucket, now) {
  energy.loading = true;
  const status = document.getElementById("energy-status");
  try {
    const since = apiTime(now.instant - kEnergySpan[bucket], now.offset);
    const reply = await fetch("/api/v1/devices/" + device + "/energy?bucket=" + bucket +
      "&since=" + encodeURIComponent(since), {cache: "no-store"});
    if (reply.ok) {
      drawEnergy(await reply.json());
      status.textContent = "";
    } else {
      drawEnergy(null);
      status.textContent = "no energy: " + (await reply.text()).trim();
    }
  } catch (e) {
    status.textContent = "energy not read: " + e;
  }
  energy.device = device;
  energy.bucket = bucket;
  energy.loadedAt = Date.now();
  energy.loading = false;
}

// "02:00" of an hour, "10-27" of a day, as the controller's clock shows it.
function bucketLabel(text, bucket) {
  const m = /^\d{4}-(\d{2})-(\d{2})T(\d{2}:\d{2})/.exec(text) || [];
  return bucket === "day" ? m[1] + "-" + m[2] : m[3];
}

// An hour with its offset, as every time the page shows (the repeated hour
// of autumn is two rows, told apart by it); a day is the calendar's date.
function bucketRowLabel(b, bucket) {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}):\d{2}(.*)$/.exec(b.start) || [];
  return bucket === "day" ? m[1] : m[1] + " " + m[2] + m[3];
}

// To the thousandth the API gives, without the zeros after it.
function energyText(v) { return typeof v === "number" ? String(Number(v.toFixed(3))) : "?"; }

function energyNumber(v, unit) { return energyText(v) + (unit ? " " + unit : ""); }

function bucketTitle(b, reply) {
  const lines = [b.start + " to " + b.end];
  for (const c of reply.counters) lines.push(c.key + " " + energyNumber(b[c.key], c.unit));
  lines.push(Math.round(b.complete * 100) + "% covered by records" +
    (Object.keys(b.resets).length > 0 ? ", counter reset" : ""));
  return lines.join("\n");
}

function drawEnergy(reply) {
  energy.reply = reply;
  const box = document.getElementById("energy-chart");
  const table = document.getElementById("energy-table");
  const buckets = reply ? reply.buckets : [];
  box.setAttribute("data-bars", String(buckets.length));
  box.setAttribute("data-bucket", reply ? reply.bucket : "");
  if (buckets.length === 0) {
    box.textContent = reply ? "no records in this range yet" : "";
    table.replaceChildren();
    return;
  }
  const unit = reply.units.imported || reply.units.exported || "";
  const width = Math.max(box.clientWidth, 300);
  const height = 200;
  const left = 64, bottom = 22, top = 8;
  const plotWidth = width - left - 4;
  const plotHeight = height - top - bottom;
  let most = 0;
  for (const b of buckets) for (const k of kEnergyDrawn) most = Math.max(most, b[k] || 0);
  if (most <= 0) most = 1;
  const step = plotWidth / buckets.length;
  const barWidth = Math.max(1, (step * 0.8) / kEnergyDrawn.length);
  const y = (v) => top + plotHeight - (v / most) * plotHeight;
  const parts = [];
  for (const f of [0, 0.5, 1]) {
    parts.push(svg("line", {x1: left, x2: width - 4, y1: y(most * f), y2: y(most * f), class: "grid"}));
    parts.push(svg("text", {x: left - 4, y: y(most * f) + 4, class: "axis", "text-anchor": "end",
      text: energyText(most * f) + (f === 1 && unit ? " " + unit : "")}));
  }
  // As many labels as fit, about 40 pixels apart.
  const every = Math.max(1, Math.ceil(40 / step));
  buckets.forEach((b, i) => {
    const x0 = left + i * step + step * 0.1;
    const partial = b.complete < 0.999;
    kEnergyDrawn.forEach((k, j) => {
      const v = b[k] || 0;
      parts.push(svg("rect", {x: x0 + j * barWidth, y: y(v), width: barWidth, height: y(0) - y(v),
        class: "bar " + k + (partial ? " partial" : ""), "data-key": k, "data-start": b.start,
        "data-value": String(v)}, [svg("title", {text: bucketTitle(b, reply)})]));
    });
    if (i % every === 0) {
      parts.push(svg("text", {x: left + i * step + step / 2, y: height - 6, class: "axis",
        "text-anchor": "middle", text: bucketLabel(b.start, reply.bucket)}));
    }
  });
  box.replaceChildren(svg("svg", {width: width, height: height, viewBox: "0 0 " + width + " " + height,
    role: "img", "aria-label": "energy per " + reply.bucket}, parts));
  const total = (k) => buckets.reduce((s, b) => s + (b[k] || 0), 0);
  const legend = el("div", {class: "legend"}, kEnergyDrawn.map((k) =>
    el("span", {class: "key " + k, text: k + " " + energyNumber(total(k), reply.units[k])})));
  box.appendChild(legend);
  const head = el("tr", {}, [el("th", {text: reply.bucket === "day" ? "day" : "hour"}),
    ...reply.counters.map((c) => el("th", {text: c.key.replace("_", " ") + (c.unit ? " (" + c.unit + ")" : "")})),
    el("th", {text: "covered"})]);
  const rows = buckets.map((b) => el("tr", {class: b.complete < 0.999 ? "partial" : ""}, [
    el("td", {title: b.start + " to " + b.end, text: bucketRowLabel(b, reply.bucket)}),
    ...reply.counters.map((c) => el("td", {class: "value", text: energyText(b[c.key])})),
    el("td", {class: "value", text: Math.round(b.complete * 100) + "%" +
      (Object.keys(b.resets).length > 0 ? " reset" : "")})]));
  table.replaceChildren(el("thead", {}, [head]), el("tbody", {}, rows));
}

// A link to the chart (/#energy) shows it first, with its numbers open.
if (location.hash === "#energy") {
  const section = document.getElementById("energy");
  section.parentNode.prepend(section);
  section.querySelector("details").open = true;
}
document.getElementById("energy-bucket").addEventListener("change", energyTick);
// The bars fit the chart's width as it is.
window.addEventListener("resize", () => { if (energy.reply) drawEnergy(energy.reply); });
setInterval(energyTick, 1000);
