// devhost's page: the devices from /api/v1/devices once a second, their
// cards and the plot.
"use strict";

let latest = [];    // the devices as last fetched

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
    plotDevices(latest);
    appendLive();
    state.textContent = "live";
    state.className = "state live";
    document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (e) {
    state.textContent = "devhost not reached";
    state.className = "state lost";
  }
  refreshAlarmSummary();
  setTimeout(refresh, 1000);
}

document.getElementById("plot-device").addEventListener("change", (e) => choosePlot(e.target.value));
document.getElementById("plot-range").addEventListener("change", loadHistory);
refresh();
