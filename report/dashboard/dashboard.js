// The line's dashboard: reads /api/dashboard every 10 s and draws the figures.
// Every value from the records goes into the page as text (textContent), never
// as markup.
"use strict";

const REFRESH_MS = 10000;
const ANSWER_WITHIN_MS = 8000;
const SVG = "http://www.w3.org/2000/svg";

function el(name, attrs, text) {
  const e = document.createElement(name);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function svg(name, attrs, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

function percent(part, whole) {
  return whole > 0 ? (100 * part / whole).toFixed(1) + "%" : "-";
}

function time(recordTime) {
  return recordTime ? recordTime.replace("T", " ").replace(/\.\d+Z$/, "") : "-";
}

function fillBody(table, rows) {
  const body = table.tBodies[0];
  body.replaceChildren(...rows);
}

function cell(text, cls) {
  return el("td", cls ? { class: cls } : {}, String(text));
}

function emptyRow(columns, text) {
  const tr = el("tr");
  const td = el("td", { colspan: columns, class: "note" }, text);
  tr.append(td);
  return tr;
}

function drawStations(data) {
  const rows = data.stations.map((s) => {
    const tr = el("tr", { "data-station": s.station });
    tr.append(cell(s.station), cell(s.runs, "number"), cell(s.passes, "number"),
              cell(s.boards, "number"), cell(percent(s.firstPasses, s.boards), "number fpy"),
              cell(time(s.lastRun) + " " + s.lastVerdict,
                   s.lastVerdict === "PASS" ? "pass" : "fail"));
    return tr;
  });
  fillBody(document.getElementById("stations"), rows.length ? rows : [emptyRow(6, "No runs today.")]);
}

// "-": runs without an operator signed in.
function drawOperators(data) {
  const rows = data.operators.map((o) => {
    const tr = el("tr", { "data-operator": o.operator });
    tr.append(cell(o.operator), cell(o.runs, "number"), cell(o.passes, "number"),
              cell(o.boards, "number"), cell(percent(o.firstPasses, o.boards), "number fpy"));
    return tr;
  });
  fillBody(document.getElementById("operators"), rows.length ? rows : [emptyRow(5, "No runs today.")]);
  const n = data.noStreamListed;
  document.getElementById("no-stream").textContent = n === 0 ? "" :
    `${n} listed run${n === 1 ? "" : "s"} with no streaming test listed in these days.`;
}

// Every UTC day of the span, oldest first: "YYYY-MM-DD".
function spanDays(since, today) {
  const utc = (text) => Date.UTC(+text.slice(0, 4), +text.slice(5, 7) - 1, +text.slice(8, 10));
  const days = [];
  for (let t = utc(since); t <= utc(today) && days.length <= 400; t += 86400000) {
    days.push(new Date(t).toISOString().slice(0, 10));
  }
  return days;
}

// Charts are drawn at the size they are shown, so that their text is the
// page's size.
function chartWidth(box) {
  return Math.max(320, Math.round(box.clientWidth || 600));
}

function drawYield(data) {
  const box = document.getElementById("yield-chart");
  const byDay = new Map(data.days.map((d) => [d.day, d]));
  const span = spanDays(data.since, data.today);
  const width = chartWidth(box), height = 240, left = 48, right = 8, bottom = 44, top = 14;
  const chart = svg("svg", { viewBox: `0 0 ${width} ${height}`, role: "img",
                             "aria-label": "First-pass yield per day" });
  for (const level of [0, 50, 100]) {
    const y = top + (height - top - bottom) * (1 - level / 100);
    chart.append(svg("line", { x1: left, x2: width - right, y1: y, y2: y, stroke: "#d0d4da" }));
    chart.append(svg("text", { x: left - 6, y: y + 5, "text-anchor": "end" }, level + "%"));
  }
  if (!data.days.length) {
    chart.append(svg("text", { x: width / 2, y: height / 2, "text-anchor": "middle" }, "No runs."));
  }
  // One place per day of the span: a day without runs is a gap, not left out.
  const step = (width - left - right) / Math.max(span.length, 1);
  const barWidth = Math.max(2, Math.min(40, step * 0.7));
  const labelEvery = Math.max(1, Math.ceil(52 / step));
  span.forEach((day, i) => {
    const x = left + i * step + (step - barWidth) / 2;
    if (i % labelEvery === 0) {
      chart.append(svg("text", { x: x + barWidth / 2, y: height - bottom + 18, "text-anchor": "middle" },
                       day.slice(5)));
    }
    const d = byDay.get(day);
    if (!d) {
      const g = svg("g", { class: "day none", "data-day": day });
      g.append(svg("title", {}, `${day}: no runs`));
      g.append(svg("line", { x1: x + barWidth / 2, x2: x + barWidth / 2, y1: height - bottom - 4,
                             y2: height - bottom + 4, stroke: "#9aa3ad" }));
      chart.append(g);
      return;
    }
    const fpy = d.boards > 0 ? d.firstPasses / d.boards : 0;
    const h = (height - top - bottom) * fpy;
    const g = svg("g", { class: "day", "data-day": d.day, "data-fpy": percent(d.firstPasses, d.boards) });
    g.append(svg("title", {}, `${d.day}: ${d.runs} runs, ${d.passes} passed, ` +
                 `${d.firstPasses} of ${d.boards} boards passed first time (${percent(d.firstPasses, d.boards)})`));
    g.append(svg("rect", { x: x, y: height - bottom - h, width: barWidth, height: h,
                           fill: fpy >= 0.95 ? "#2e8540" : fpy >= 0.8 ? "#d8a600" : "#b3261e" }));
    chart.append(g);
  });
  box.replaceChildren(chart);
}

function drawPareto(data) {
  const box = document.getElementById("pareto");
  const steps = data.pareto;
  const row = 26, labelWidth = 170, width = chartWidth(box);
  const height = Math.max(1, steps.length) * row + 8;
  const chart = svg("svg", { viewBox: `0 0 ${width} ${height}`, role: "img",
                             "aria-label": "Failing steps, most first" });
  const total = steps.reduce((sum, s) => sum + s.failures, 0);
  const most = steps.length ? steps[0].failures : 1;
  let running = 0;
  if (!steps.length) chart.append(svg("text", { x: 4, y: 18 }, "No step failed."));
  steps.forEach((s, i) => {
    running += s.failures;
    const y = 4 + i * row;
    const w = (width - labelWidth - 190) * s.failures / most;
    const g = svg("g", { class: "step", "data-step": s.step, "data-failures": s.failures });
    g.append(svg("text", { x: labelWidth - 6, y: y + 17, "text-anchor": "end" }, s.step));
    g.append(svg("rect", { x: labelWidth, y: y + 3, width: Math.max(1, w), height: row - 8, fill: "#b3261e" }));
    g.append(svg("text", { x: labelWidth + w + 6, y: y + 17 },
                 `${s.failures} (${percent(running, total)} cumulative)`));
    chart.append(g);
  });
  box.replaceChildren(chart);
}

function drawConnector(data) {
  const box = document.getElementById("connector");
  const left = 64, top = 22, cellH = 48;
  const cellW = Math.min(90, (chartWidth(box) - left - 4) / 8);
  const chart = svg("svg", { viewBox: `0 0 ${left + 8 * cellW + 4} ${top + 4 * cellH + 4}`,
                             role: "img", "aria-label": "The 32 lines of the connector" });
  const most = Math.max(1, ...data.lines);
  // Without runs, no line is known to be good: grey, not green.
  const runs = data.days.reduce((sum, d) => sum + d.runs, 0);
  for (let bit = 0; bit < 8; ++bit) {
    chart.append(svg("text", { x: left + bit * cellW + cellW / 2, y: 14, "text-anchor": "middle" },
                     "bit " + bit));
  }
  ["A", "B", "C", "D"].forEach((port, p) => {
    chart.append(svg("text", { x: 4, y: top + p * cellH + cellH / 2 + 4 }, "Port " + port));
    for (let bit = 0; bit < 8; ++bit) {
      const line = p * 8 + bit;
      const boards = data.lines[line];
      const share = boards / most;
      const g = svg("g", { class: "line", "data-line": line, "data-boards": boards });
      g.append(svg("title", {}, `Line ${line} (port ${port}, bit ${bit}): ` +
                   `${boards} board${boards === 1 ? "" : "s"} failed on it`));
      g.append(svg("rect", { x: left + bit * cellW + 2, y: top + p * cellH + 2, width: cellW - 4,
                             height: cellH - 4, rx: 4,
                             fill: runs === 0 ? "#e6e8eb" : boards === 0 ? "#e3efe6" : `rgb(${200 - 40 * share}, ${120 - 100 * share}, ${110 - 90 * share})` }));
      g.append(svg("text", { x: left + bit * cellW + cellW / 2, y: top + p * cellH + 19,
                             "text-anchor": "middle", class: boards ? "inside" : "" }, String(line)));
      g.append(svg("text", { x: left + bit * cellW + cellW / 2, y: top + p * cellH + 36,
                             "text-anchor": "middle", class: boards ? "inside" : "" },
                   boards ? String(boards) : "-"));
      chart.append(g);
    }
  });
  box.replaceChildren(chart);
  document.getElementById("lines-from").textContent =
    runs === 0 ? "No runs in these days." : "From the " + data.linesFrom + ".";
}

function drawFifo(data) {
  const rows = data.fifo.map((f) => {
    const tr = el("tr", { "data-pid": f.pid || "-" });
    tr.append(cell(f.pid || "-"), cell(f.checked, "number"),
              cell(f.warned, f.warned ? "number fail" : "number"));
    return tr;
  });
  fillBody(document.getElementById("fifo"), rows.length ? rows : [emptyRow(3, "No FIFO checks.")]);
}

function drawFailures(data) {
  const rows = data.failures.map((r) => {
    const tr = el("tr", { class: "failure" });
    const link = el("a", { href: "/run/" + encodeURIComponent(r.id) }, time(r.started));
    const first = el("td");
    first.append(link);
    tr.append(first, cell(r.station), cell(r.serial === null ? "-" : r.serial, "serial"),
              cell(r.pid || "-"));
    return tr;
  });
  fillBody(document.getElementById("failures"), rows.length ? rows : [emptyRow(4, "No failures.")]);
}

// The filter names nothing recorded: no figures at all, rather than those of
// no runs, which would look like a line without a fault.
function drawNothing(message) {
  fillBody(document.getElementById("stations"), [emptyRow(6, message)]);
  fillBody(document.getElementById("operators"), [emptyRow(5, message)]);
  document.getElementById("no-stream").textContent = "";
  for (const id of ["yield-chart", "pareto", "connector"]) {
    document.getElementById(id).replaceChildren(el("p", { class: "note" }, message));
  }
  document.getElementById("lines-from").textContent = "";
  fillBody(document.getElementById("fifo"), [emptyRow(3, message)]);
  fillBody(document.getElementById("failures"), [emptyRow(4, message)]);
}

function fillChoices(select, values, chosen) {
  const first = select.options[0];
  const options = [first];
  const all = values.includes(chosen) || !chosen ? values : values.concat([chosen]);
  for (const v of all) options.push(el("option", { value: v }, v));
  select.replaceChildren(...options);
  select.value = chosen || "";
}

function filterParams() {
  const form = document.getElementById("filters");
  const params = new URLSearchParams();
  for (const name of ["days", "station", "pid", "operator", "simulated"]) {
    const value = form.elements[name].value;
    if (value !== "") params.set(name, value);
  }
  return params;
}

let inFlight = null;
let shown = null;  // the figures drawn last, drawn again at a new width

function setStatus(text, problem) {
  const status = document.getElementById("status");
  status.textContent = text;
  status.className = problem ? "problem" : "";
}

async function refresh() {
  if (inFlight) inFlight.abort();
  const control = new AbortController();
  inFlight = control;
  const timer = setTimeout(() => control.abort(), ANSWER_WITHIN_MS);
  try {
    const answer = await fetch("/api/dashboard?" + filterParams().toString(),
                               { signal: control.signal, cache: "no-store" });
    const data = await answer.json();
    const form = document.getElementById("filters");
    if (answer.status === 404 && data.stationNames) {
      fillChoices(form.elements.station, data.stationNames, data.filter.station);
      fillChoices(form.elements.pid, data.pids, data.filter.pid);
      const message = data.error.charAt(0).toUpperCase() + data.error.slice(1) + ".";
      shown = null;
      drawNothing(message);
      setStatus(message, true);
      return;
    }
    if (!answer.ok) throw new Error(data.error || answer.statusText);
    fillChoices(form.elements.station, data.stationNames, data.filter.station);
    fillChoices(form.elements.pid, data.pids, data.filter.pid);
    shown = data;
    drawStations(data);
    drawOperators(data);
    drawYield(data);
    drawPareto(data);
    drawConnector(data);
    drawFifo(data);
    drawFailures(data);
    setStatus(`${data.filter.days} day${data.filter.days === 1 ? "" : "s"} to ${data.today}; ` +
              `updated ${new Date().toISOString().slice(11, 19)} UTC`, false);
  } catch (e) {
    if (inFlight !== control) return;  // a newer request took over
    setStatus(e.name === "AbortError"
      ? `The records database did not answer within ${ANSWER_WITHIN_MS / 1000} s; the figures below are old.`
      : `Cannot read the records: ${e.message}. The figures below are old.`, true);
  } finally {
    clearTimeout(timer);
    if (inFlight === control) inFlight = null;
  }
}

function start() {
  const form = document.getElementById("filters");
  const given = new URLSearchParams(window.location.search);
  for (const name of ["days", "station", "pid", "operator", "simulated"]) {
    if (!given.has(name)) continue;
    const field = form.elements[name];
    if (field.tagName === "SELECT" && ![...field.options].some((o) => o.value === given.get(name))) {
      field.append(el("option", { value: given.get(name) }, given.get(name)));
    }
    field.value = given.get(name);
  }
  form.addEventListener("change", () => {
    history.replaceState(null, "", "?" + filterParams().toString());
    refresh();
  });
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    refresh();
  });
  window.addEventListener("resize", () => {
    if (!shown) return;
    drawYield(shown);
    drawPareto(shown);
    drawConnector(shown);
  });
  refresh();
  setInterval(refresh, REFRESH_MS);
}

start();
