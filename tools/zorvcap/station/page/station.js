'use strict';
// The station page: state comes from the server twenty times a second;
// the page holds none of its own, so another browser shows the same.
const slotsEl = document.getElementById('slots');
const message = document.getElementById('message');
const startAll = document.getElementById('start-all');
const stopAll = document.getElementById('stop-all');
const panels = [];
let last = null;

function say(text) { message.textContent = text || ''; }

async function call(path, body) {
  try {
    const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                  body: JSON.stringify(body || {}) });
    const answer = await r.json();
    if (!r.ok) { say(answer.error || r.statusText); return null; }
    say('');
    draw(answer);
    return answer;
  } catch (e) { say('the station does not answer: ' + e); return null; }
}

function number(v) {
  if (v === null || v === undefined) return '-';
  const a = Math.abs(v);
  return a !== 0 && (a < 0.01 || a >= 1e6) ? v.toExponential(3) : String(Math.round(v * 1000) / 1000);
}

function makePanel(i) {
  const node = document.getElementById('slot-template').content.firstElementChild.cloneNode(true);
  node.id = 'slot-' + i;
  node.dataset.slot = i;
  const p = { node, serial: node.querySelector('.serial'), start: node.querySelector('.start'),
              stop: node.querySelector('.stop'), phase: node.querySelector('.phase'),
              progress: node.querySelector('.progress'), verdict: node.querySelector('.verdict'),
              word: node.querySelector('.verdict-word'), unit: node.querySelector('.verdict-serial'),
              why: node.querySelector('.why'), history: node.querySelector('.history ol'), run: '',
              thumb: node.querySelector('.thumb'), thumbTime: node.querySelector('.thumb-time'), frames: 0 };
  node.querySelector('.slot-name').textContent = 'Slot ' + (i + 1);
  p.serial.addEventListener('keydown', async (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const typed = p.serial.value;
    if (typed.trim() === '') {  // Enter on an empty field starts the slot
      if (last && last.slots[i].serial) call('/api/start', { slot: i });
      return;
    }
    if (await call('/api/scan', { slot: i, serial: typed })) {
      p.serial.value = '';
      const next = panels[(i + 1) % panels.length];
      next.serial.focus();
    }
  });
  p.start.addEventListener('click', () => call('/api/start', { slot: i }));
  p.stop.addEventListener('click', () => call('/api/stop', { slot: i }));
  slotsEl.appendChild(node);
  return p;
}

// Redraws a list only when what it shows changed, so a selection or a
// reader's place in it survives the polls.
function unchanged(node, what) {
  const key = JSON.stringify(what);
  if (node.dataset.key === key) return true;
  node.dataset.key = key;
  return false;
}

function drawVerdict(p, s) {
  const v = s.verdict;
  let cls = 'idle', word = 'READY', unit = s.serial ? s.serial : 'scan a serial';
  if (s.status !== 'idle') {
    cls = 'testing';
    word = s.status === 'stopping' ? 'STOPPING' : 'TESTING';
    unit = s.testing || '(serial from the module)';
  } else if (v) {
    cls = v.shown;
    word = v.shown;
    unit = v.serial;
  }
  p.verdict.className = 'verdict ' + cls;
  p.word.textContent = word;
  p.word.style.setProperty('--letters', word.length);
  p.unit.textContent = unit;
  p.node.dataset.status = s.status;
  p.node.dataset.verdict = s.status === 'idle' && v ? v.shown : '';
  const run = v ? v.id : '';
  if (run !== p.run) {
    p.run = run;
    p.node.dataset.run = run;
    p.node.dataset.shownMs = run ? String(Date.now()) : '';
    p.node.dataset.verdictMs = run ? String(v.shownAtMs) : '';
  }
  const reasons = s.status === 'idle' && v ? v : null;
  if (unchanged(p.why, reasons)) return;
  p.why.replaceChildren();
  if (!reasons) return;
  for (const m of v.failed) {
    const li = document.createElement('li');
    li.className = 'failed ' + m.outcome;
    const limits = '[' + number(m.low) + ' .. ' + number(m.high) + ']';
    li.textContent = m.name + ' ' + number(m.value) + ' ' + m.units + ' ' + limits + ' ' + m.outcome +
                     (m.reason ? ' (' + m.reason + ')' : '');
    p.why.appendChild(li);
  }
  for (const e of v.errors) {
    const li = document.createElement('li');
    li.className = 'error';
    li.textContent = e.phase + ': ' + (e.code !== null ? e.code + ' ' : '') + e.text;
    p.why.appendChild(li);
  }
}

function clock(ms) { return new Date(ms).toISOString().slice(11, 23); }

// The newest frame, asked for once per new one, with its time: the
// worker's while testing (a phase that grabs none says so rather than
// showing an old frame as live), the board's preview while idle.
function drawFrame(p, s, i) {
  const f = s.frame;
  if (f.count !== p.frames && f.count > 0) {
    p.frames = f.count;
    p.thumb.src = '/api/frame?slot=' + i + '&n=' + f.count;
  }
  p.node.dataset.frames = String(f.count);
  let caption;
  if (s.status === 'idle' && f.preview) caption = 'live frame ' + clock(f.ms);
  else if (s.status === 'idle') caption = f.ms ? 'last test\'s frame ' + clock(f.ms) : 'no frame yet';
  else if (f.inPhase) caption = 'frame ' + clock(f.ms);
  else caption = s.phase ? 'no frame in this phase' : 'no frame yet';
  p.thumbTime.textContent = caption;
  p.node.dataset.frameLive = String(s.status === 'idle' ? f.preview : f.inPhase);
}

function drawSlot(p, s, phases, i) {
  p.node.querySelector('.board').textContent = 'board ' + s.board;
  const idle = s.status === 'idle';
  p.serial.disabled = !idle;
  p.start.disabled = !idle || (!s.serial && !last.plan.readsSerial);
  p.stop.disabled = s.status !== 'testing';
  p.phase.textContent = idle ? '' : (s.phase ? 'phase ' + s.phase + ' (' + (s.phaseIndex + 1) + ' of ' + phases.length + ')' : 'starting');
  p.progress.value = idle ? 0 : Math.max(0, s.phaseIndex) / Math.max(1, phases.length);
  drawVerdict(p, s);
  drawFrame(p, s, i);
  if (unchanged(p.history, s.history)) return;
  p.history.replaceChildren();
  for (const h of s.history) {
    const li = document.createElement('li');
    li.className = h.outcome;
    li.textContent = h.outcome + '  ' + h.serial + '  ' + (h.endedAt || '').slice(11, 19);
    p.history.appendChild(li);
  }
}

function cell(row, text, head) {
  const c = document.createElement(head ? 'th' : 'td');
  c.textContent = text;
  row.appendChild(c);
}

function percent(v) { return (Math.round(v * 1000) / 10) + ' %'; }

function table(headings, rows) {
  const t = document.createElement('table');
  const h = t.insertRow();
  for (const x of headings) cell(h, x, true);
  for (const r of rows) {
    const tr = t.insertRow();
    for (const x of r) cell(tr, x);
  }
  return t;
}

// A measurement's name with break chances after its underscores: names are
// long, and a caption cut at the chart's width says nothing.
function breakable(el, name) {
  name.split(/(?<=_)/).forEach((part, i) => {
    if (i) el.appendChild(document.createElement('wbr'));
    el.appendChild(document.createTextNode(part));
  });
}

function trend(t) {
  const ns = 'http://www.w3.org/2000/svg';
  const figure = document.createElement('figure');
  figure.className = 'trend';
  const svg = document.createElementNS(ns, 'svg');
  const w = 220, h = 70;
  svg.setAttribute('width', w);
  svg.setAttribute('height', h);
  figure.appendChild(svg);
  const values = t.values.filter((v) => v !== null);
  const all = values.concat([t.low, t.high].filter((v) => v !== null));
  const lo = Math.min(...all), hi = Math.max(...all), span = hi - lo || 1;
  const y = (v) => h - 4 - (v - lo) / span * (h - 8);
  for (const l of [t.low, t.high]) {
    if (l === null) continue;
    const line = document.createElementNS(ns, 'line');
    line.setAttribute('x1', 0); line.setAttribute('x2', w);
    line.setAttribute('y1', y(l)); line.setAttribute('y2', y(l));
    line.setAttribute('stroke', '#c62828'); line.setAttribute('stroke-dasharray', '4 3');
    svg.appendChild(line);
  }
  const pts = values.map((v, i) => (values.length > 1 ? i * w / (values.length - 1) : w / 2) + ',' + y(v));
  const poly = document.createElementNS(ns, 'polyline');
  poly.setAttribute('points', pts.join(' '));
  poly.setAttribute('fill', 'none'); poly.setAttribute('stroke', '#024'); poly.setAttribute('stroke-width', 2);
  svg.appendChild(poly);
  const caption = document.createElement('figcaption');
  breakable(caption, t.name);
  if (t.units) {
    const units = document.createElement('span');
    units.className = 'units';
    units.textContent = ' (' + t.units + ')';
    caption.appendChild(units);
  }
  const limits = t.low === null && t.high === null ? '' : ', limits [' + (t.low === null ? '-' : t.low) + ' .. ' +
    (t.high === null ? '-' : t.high) + ']';
  figure.title = t.name + (t.units ? ' (' + t.units + ')' : '') + limits + ', the last ' + values.length + ' units';
  figure.appendChild(caption);
  return figure;
}

function drawLine(line, slots) {
  const body = document.getElementById('line-body');
  const key = JSON.stringify([line, slots.length]);
  if (body.dataset.key === key) return;
  body.dataset.key = key;
  body.replaceChildren();
  if (!line || line.error) {
    body.appendChild(document.createTextNode(line && line.error ? 'results store: ' + line.error : 'no results store'));
    return;
  }
  document.getElementById('line-day').textContent = line.day;
  const y = (r) => r ? [String(r.serials), percent(r.firstPassYield), percent(r.finalYield)] : ['0', '-', '-'];
  // This station's slots today, each unit by the slot of its first run.
  const bySlot = table(['slot', 'units', 'first pass', 'final'],
                       slots.map((s, i) => [String(i + 1)].concat(y(line.slots.find((r) => r.key === String(i))))));
  bySlot.id = 'slot-yield';
  body.appendChild(bySlot);
  body.appendChild(table(['', 'units', 'first pass', 'final'], [['line'].concat(y(line.line)), ['station'].concat(y(line.station))]));
  body.appendChild(table(['hour', 'units', 'first pass', 'final'], line.hours.map((r) => [r.key.slice(11) + ':00'].concat(y(r)))));
  body.appendChild(table(['top failures', 'count', 'share'], line.pareto.map((p) => [p.measurement, String(p.failures), percent(p.share)])));
  for (const t of line.trends) body.appendChild(trend(t));
}

function draw(state) {
  last = state;
  document.getElementById('plan-name').textContent = state.plan.name;
  document.getElementById('plan-hash').textContent = state.plan.hash.slice(0, 16);
  document.getElementById('station-name').textContent = 'station ' + state.station;
  while (panels.length < state.slots.length) panels.push(makePanel(panels.length));
  state.slots.forEach((s, i) => drawSlot(panels[i], s, state.plan.phases, i));
  startAll.disabled = !state.slots.every((s) => s.status === 'idle' && s.serial);
  stopAll.disabled = !state.slots.some((s) => s.status === 'testing');
  drawLine(state.line, state.slots);
  // No mouse: when the field with the focus was disabled by a test, the
  // focus goes to the first slot that waits for a serial.
  // Slots end in any order: until a serial of the next batch is scanned,
  // an empty field has it go to the first slot as well.
  const focused = document.activeElement;
  const waiting = panels.find((p, i) => !p.serial.disabled && !state.slots[i].serial);
  const batchBegun = state.slots.some((s) => s.serial);
  if (waiting && waiting.serial !== focused &&
      (!focused || focused === document.body || focused.disabled ||
       (!batchBegun && focused.classList.contains('serial') && focused.value === ''))) {
    waiting.serial.focus();
  }
  document.body.dataset.polled = String(Number(document.body.dataset.polled || 0) + 1);
}

async function poll() {
  try {
    const r = await fetch('/api/state');
    if (r.ok) draw(await r.json());
  } catch (e) { say('the station does not answer: ' + e); }
  setTimeout(poll, 50);
}

startAll.addEventListener('click', () => call('/api/start-all'));
stopAll.addEventListener('click', () => call('/api/stop-all'));
document.addEventListener('keydown', (e) => {
  if (e.key === 'F9') { e.preventDefault(); call('/api/start-all'); }
  if (e.key === 'F8') { e.preventDefault(); call('/api/stop-all'); }
});
poll().then(() => { if (panels.length) panels[0].serial.focus(); });
