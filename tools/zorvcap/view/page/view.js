// The view page: draws the frame stream, polls the board's status and sends
// the controls' requests. Everything comes from the server that served it.
'use strict';

const $ = (id) => document.getElementById(id);
const hex = (v, digits = 2) => '0x' + (v >>> 0).toString(16).padStart(digits, '0');

function notice(text) { $('notice').textContent = text || ''; }

function show(el, text, ok) {
  el.textContent = text;
  el.className = ok ? 'ok' : 'error';
}

// What the board library answered, with its text where the board gives one.
function resultText(r) {
  const text = r.text ? ': ' + r.text : '';
  return 'result ' + r.result + text;
}

async function call(path, body) {
  const options = body === undefined ? { cache: 'no-store' } : {
    method: 'POST', cache: 'no-store',
    headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  };
  const res = await fetch(path, options);
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (!res.ok) throw new Error((data && data.error) || ('HTTP ' + res.status));
  return data;
}

// ---- frames ----------------------------------------------------------------
const image = $('image');
const context = image.getContext('2d');
let waiting = null;      // the newest part not drawn yet
let drawing = false;
let shown = 0;
let shownMark = { time: performance.now(), shown: 0 };

function onPart(stats, jpeg) {
  waiting = { stats, jpeg };
  if (!drawing) drawWaiting();
}

async function drawWaiting() {
  drawing = true;
  while (waiting) {
    const part = waiting;
    waiting = null;
    try {
      const bitmap = await createImageBitmap(new Blob([part.jpeg], { type: 'image/jpeg' }));
      if (image.width !== bitmap.width || image.height !== bitmap.height) {
        image.width = bitmap.width;
        image.height = bitmap.height;
      }
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
      drawRegions();
    } catch (e) {
      continue;  // a frame that does not decode is skipped
    }
    ++shown;
    document.body.dataset.shown = shown;
    showFrame(part.stats);
  }
  drawing = false;
}

function showFrame(stats) {
  image.dataset.number = stats.number;
  image.dataset.balance = (stats.balance || []).join(' ');
  image.dataset.counter = stats.counter === null ? '' : stats.counter;
  $('counter').textContent = stats.counter === null ? 'not stamped' : stats.counter;
  const names = stats.means.length === 1 ? ['grey'] : ['R', 'G', 'B'];
  for (let c = 0; c < 3; ++c) {
    const cell = $('mean-' + c);
    cell.textContent = c < stats.means.length ? stats.means[c].toFixed(1) : '-';
    cell.previousElementSibling.textContent = 'mean ' + (names[c] || '-');
  }
  drawHistogram(stats.histograms);
}

// Each channel as a line over its bins, as shares of its samples (a cell
// has two greens), scaled to the highest share of all.
function drawHistogram(counts) {
  const canvas = $('histogram');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const colours = counts.length === 1 ? ['#888'] : ['#e53935', '#43a047', '#1e88e5'];
  const histograms = counts.map((h) => {
    const total = h.reduce((a, b) => a + b, 0) || 1;
    return h.map((n) => n / total);
  });
  let top = 1e-9;
  for (const h of histograms) for (const n of h) top = Math.max(top, n);
  g.lineWidth = 1.5;
  histograms.forEach((h, c) => {
    g.strokeStyle = colours[c];
    g.beginPath();
    const step = canvas.width / (h.length - 1);
    h.forEach((n, i) => {
      const y = canvas.height - 1 - (n / top) * (canvas.height - 3) - c;
      if (i === 0) g.moveTo(0, y); else g.lineTo(i * step, y);
    });
    g.stroke();
  });
}

function indexOf(bytes, pattern, from) {
  outer: for (let i = from; i + pattern.length <= bytes.length; ++i) {
    for (let k = 0; k < pattern.length; ++k) if (bytes[i + k] !== pattern[k]) continue outer;
    return i;
  }
  return -1;
}

const headEnd = new TextEncoder().encode('\r\n\r\n');
const latin1 = new TextDecoder('latin1');

// The stream is multipart: each part a head (with Content-Length and the
// frame's stats) and a JPEG. Parts are cut out by their length.
async function stream() {
  for (;;) {
    try {
      const res = await fetch('/stream', { cache: 'no-store' });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      notice('');
      const reader = res.body.getReader();
      let bytes = new Uint8Array(0);
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(bytes.length + value.length);
        joined.set(bytes);
        joined.set(value, bytes.length);
        bytes = joined;
        for (;;) {
          const end = indexOf(bytes, headEnd, 0);
          if (end < 0) break;
          const head = latin1.decode(bytes.subarray(0, end));
          const length = Number((/content-length:\s*(\d+)/i.exec(head) || [])[1]);
          const statsLine = /x-frame-stats:\s*(.*)/i.exec(head);
          const start = end + 4;
          if (!(length >= 0)) throw new Error('stream part without a length');
          if (bytes.length < start + length + 2) break;
          onPart(statsLine ? JSON.parse(statsLine[1]) : { number: 0, counter: null, means: [], histograms: [] },
                 bytes.slice(start, start + length));
          bytes = bytes.slice(start + length + 2);
        }
      }
      notice('frame stream ended; reconnecting');
    } catch (e) {
      notice('frame stream lost (' + e.message + '); reconnecting');
    }
    await new Promise((r) => setTimeout(r, 1000));
  }
}

// ---- status ----------------------------------------------------------------
let configured = false;

function configure(s) {
  $('board').textContent = s.board + ', ' + s.width + ' x ' + s.height + ', ' + s.bits + ' bits, ' + s.bayer;
  $('reg-chip').value = hex(s.slave);
  $('reg-mode').value = s.mode;
  showDisplay(s.display);
  $('focus-aid').hidden = !s.focusAid;
  for (const name of ['exposure', 'gain', 'focus']) {
    const c = s[name];
    const slider = $(name), number = $(name + '-value');
    if (!c) {
      $(name + '-control').title = name === 'focus' ? 'the plan names no focus registers'
        : 'the settings file has no ' + name + ' list';
      slider.disabled = number.disabled = true;
      continue;
    }
    // Focus actuators take 10-bit codes.
    slider.max = number.max = Math.min(c.maximum, name === 'focus' ? 1023 : 65535);
    slider.value = number.value = c.initial;
    slider.title = 'registers ' + c.registers.map((a) => hex(a, 4)).join(', ');
  }
}

async function pollStatus() {
  try {
    const s = await call('/api/status');
    if (!configured) { configure(s); configured = true; }
    for (const name of ['exposure', 'gain', 'focus']) if (s[name]) following[name](s[name].value);
    $('sensor-fps').textContent = s.sensorRate.toFixed(1);
    $('grab-fps').textContent = s.grabRate.toFixed(1);
    $('missed').textContent = s.missed;
    $('repeated').textContent = s.repeated;
    $('failed').textContent = s.failedGrabs;
    $('grab-error').textContent = s.grabError ? 'no frames: ' + s.grabError : '';
    const now = performance.now();
    if (now - shownMark.time >= 1000) {
      $('shown-fps').textContent = ((shown - shownMark.shown) * 1000 / (now - shownMark.time)).toFixed(1);
      shownMark = { time: now, shown };
    }
  } catch (e) {
    notice('status: ' + e.message);
  }
}

async function pollRails() {
  try {
    const r = await call('/api/current');
    const table = $('rails');
    table.textContent = '';
    if (r.result !== 0) {
      $('rails-error').textContent = 'current readout failed, ' + resultText(r);
      return;
    }
    $('rails-error').textContent = '';
    r.rails.forEach((rail, i) => {
      const row = table.insertRow();
      row.insertCell().outerHTML = '<th>rail ' + i + '</th>';
      row.insertCell().textContent = rail.millivolts + ' mV';
      row.insertCell().textContent = rail.microamps + ' uA';
    });
    const row = table.insertRow();
    row.insertCell().outerHTML = '<th>total</th>';
    row.insertCell();
    row.insertCell().textContent = r.total + ' uA';
  } catch (e) {
    $('rails-error').textContent = 'current readout: ' + e.message;
  }
}

// ---- controls --------------------------------------------------------------
// One request in flight per control; the newest value waits for it. Between
// the page's own writes a control follows the value the server last wrote
// (the register panel writes the same registers).
const following = {};

function control(name) {
  const slider = $(name), number = $(name + '-value');
  let busy = false, next = null, seen = null;
  following[name] = (value) => {
    if (value === seen) return;
    seen = value;
    if (!busy && next === null) slider.value = number.value = value;
  };
  async function send(value) {
    if (busy) { next = value; return; }
    busy = true;
    try {
      const r = await call('/api/control', { control: name, value: Number(value) });
      if (r.result === 0) show($('control-result'), name + ' ' + r.value + ' written', true);
      else show($('control-result'), name + ': writing ' + hex(r.failedAddress, 4) + ' failed, ' + resultText(r), false);
    } catch (e) {
      show($('control-result'), name + ': ' + e.message, false);
    }
    busy = false;
    if (next !== null) { const v = next; next = null; send(v); }
  }
  slider.addEventListener('input', () => { number.value = slider.value; send(slider.value); });
  number.addEventListener('change', () => { slider.value = number.value; send(number.value); });
  return { step(by) {
    if (slider.disabled) return;
    const v = Math.max(Number(slider.min), Math.min(Number(slider.max), Number(slider.value) + by));
    slider.value = number.value = v;
    send(v);
  } };
}

// ---- focus aid -------------------------------------------------------------
// Each region's MTF50 (cycles a pixel) as the server measured it on the
// newest frame it took, its peak held, and a bar against the plan's limit.
let focus = null;   // the last readout
let cropLoading = false;

function drawRegions() {
  if (!focus || !focus.width) return;
  const scale = image.width / focus.width;
  context.lineWidth = 2;
  context.font = '12px system-ui, sans-serif';
  for (const r of focus.regions) {
    if (!r.width) continue;
    const good = r.mtf50 !== null && (r.low === null || r.mtf50 >= r.low);
    context.strokeStyle = context.fillStyle = r.mtf50 === null ? '#ffb300' : good ? '#00e676' : '#ff5252';
    context.strokeRect(r.x * scale, r.y * scale, r.width * scale, r.height * scale);
    const label = r.name + ' ' + (r.mtf50 === null ? '-' : r.mtf50.toFixed(3));
    context.fillText(label, r.x * scale, Math.max(12, r.y * scale - 4));
  }
}

function barOf(r, top) {
  const bar = document.createElement('div');
  bar.className = 'bar';
  const part = (v) => Math.max(0, Math.min(100, (v / top) * 100)) + '%';
  const fill = document.createElement('div');
  fill.className = 'fill' + (r.low !== null && r.mtf50 !== null && r.mtf50 < r.low ? ' low' : '');
  fill.style.width = r.mtf50 === null ? '0' : part(r.mtf50);
  bar.appendChild(fill);
  for (const [cls, v] of [['peak', r.peak], ['limit', r.low]]) {
    if (v === null) continue;
    const mark = document.createElement('div');
    mark.className = cls;
    mark.style.left = part(v);
    mark.title = (cls === 'peak' ? 'peak ' : 'limit ') + v.toFixed(3);
    bar.appendChild(mark);
  }
  return bar;
}

function showFocus(f) {
  const table = $('focus-regions');
  table.textContent = '';
  const head = table.insertRow();
  for (const h of ['region', 'MTF50', 'peak', 'limit']) {
    const th = document.createElement('th');
    th.textContent = h;
    head.appendChild(th);
  }
  // The bar's full scale: half again the highest limit or peak.
  let top = 0.05;
  for (const r of f.regions) top = Math.max(top, (r.low || 0) * 1.5, (r.peak || 0) * 1.1);
  for (const r of f.regions) {
    const row = table.insertRow();
    row.id = 'region-' + r.name;
    row.dataset.mtf50 = r.mtf50 === null ? '' : r.mtf50;
    row.dataset.peak = r.peak === null ? '' : r.peak;
    const name = document.createElement('th');
    name.textContent = r.name;
    row.appendChild(name);
    const value = row.insertCell();
    value.className = 'mtf50';
    value.textContent = r.mtf50 === null ? '-' : r.mtf50.toFixed(3);
    value.title = r.error || 'MTF50, cycles a pixel';
    const peak = row.insertCell();
    peak.className = 'peak-figure';
    peak.textContent = r.peak === null ? '' : r.peak.toFixed(3);
    peak.title = 'peak held since the last reset';
    const cell = row.insertCell();
    cell.className = 'bar-cell';
    cell.appendChild(barOf(r, top));
  }
  $('focus-rate').textContent = f.rate.toFixed(1) + ' readouts/s';
  const errors = f.regions.filter((r) => r.error).map((r) => r.name + ': ' + r.error);
  $('focus-error').textContent = f.chartError || errors.join('; ');
  const select = $('crop-region');
  const names = f.regions.filter((r) => r.width).map((r) => r.name);
  if (select.options.length !== names.length || names.some((n, i) => select.options[i].value !== n)) {
    const chosen = select.value;
    select.textContent = '';
    for (const n of names) select.add(new Option(n, n, false, n === chosen));
  }
  document.body.dataset.focusReadouts = f.readouts;
}

async function pollFocus() {
  try {
    focus = await call('/api/focus');
    showFocus(focus);
    const region = $('crop-region').value;
    if (region && !cropLoading) {
      cropLoading = true;
      $('crop').src = '/api/focus/crop.jpg?region=' + encodeURIComponent(region) + '&n=' + focus.readouts;
    }
  } catch (e) {
    $('focus-error').textContent = 'focus: ' + e.message;
  }
}

async function focusCall(path) {
  try { await call(path, {}); } catch (e) { $('focus-error').textContent = e.message; }
}

// The display's white balance: grey world, or the plan's golden modules'
// gains when the plan gave them (else that choice is off, and says why).
function showDisplay(d) {
  if (!d) return;
  $('white-balance').checked = d.whiteBalance;
  const source = $('balance-source'), plan = source.querySelector('option[value="plan"]');
  plan.disabled = !d.planGains;
  source.value = d.balance;
  source.disabled = !d.whiteBalance;
  const gains = d.planGains ? 'gains R ' + d.planGains[0].toFixed(3) + ', B ' + d.planGains[2].toFixed(3) : '';
  plan.title = gains || d.planRefused || 'the plan names no golden reference';
  $('balance-note').textContent = d.planRefused ? 'no white balance of the plan: ' + d.planRefused
    : d.planGains && d.balance === 'plan' ? "the plan's golden modules: " + gains : '';
}

async function setDisplay(body) {
  try { showDisplay(await call('/api/display', body)); } catch (e) { notice(e.message); }
}

function registerFields(withValue) {
  const body = { chip: $('reg-chip').value.trim(), address: $('reg-address').value.trim(), mode: $('reg-mode').value.trim() };
  if (withValue) body.value = $('reg-value').value.trim();
  return body;
}

async function readRegister() {
  const out = $('reg-result');
  try {
    const body = registerFields(false);
    const r = await call('/api/register/read', body);
    if (r.result === 0) {
      $('reg-value').value = hex(r.value);
      show(out, 'read ' + body.address + ': ' + hex(r.value) + ' (' + resultText(r) + ')', true);
    } else {
      show(out, 'reading ' + body.address + ' failed, ' + resultText(r), false);
    }
  } catch (e) {
    show(out, e.message, false);
  }
}

async function writeRegister() {
  const out = $('reg-result');
  try {
    const body = registerFields(true);
    body.readBack = $('reg-readback').checked;
    const r = await call('/api/register/write', body);
    if (r.result !== 0) show(out, 'writing ' + body.address + ' failed, ' + resultText(r), false);
    else if (r.readBackDiffers) show(out, 'wrote ' + body.value + ' to ' + body.address + ', read back ' + hex(r.value), false);
    else show(out, 'wrote ' + body.value + ' to ' + body.address + (body.readBack ? ', read back ' + hex(r.value) : '') +
              ' (' + resultText(r) + ')', true);
  } catch (e) {
    show(out, e.message, false);
  }
}

async function storeFrame() {
  const out = $('store-result');
  out.textContent = 'storing...';
  try {
    const r = await call('/api/store', {});
    if (r.ok) show(out, 'stored ' + r.raw + ' and ' + r.png + ' (frame ' + r.counter + '), manifest ' + r.manifest, true);
    else show(out, 'storing failed: ' + r.error, false);
  } catch (e) {
    show(out, e.message, false);
  }
}

control('exposure');
control('gain');
const focusControl = control('focus');
// Arrow keys move the focus, unless a field of the page has them (the
// focus slider moves itself).
document.addEventListener('keydown', (e) => {
  if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key)) return;
  const t = e.target;
  if (t && ['INPUT', 'SELECT', 'TEXTAREA', 'BUTTON'].includes(t.tagName)) return;
  if ($('focus-aid').hidden) return;
  e.preventDefault();
  const by = (e.key === 'ArrowRight' || e.key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? 16 : 1);
  focusControl.step(by);
});
$('crop').addEventListener('load', () => { cropLoading = false; });
$('crop').addEventListener('error', () => { cropLoading = false; });
$('focus-peaks').addEventListener('click', () => focusCall('/api/focus/peaks'));
$('focus-find').addEventListener('click', () => focusCall('/api/focus/find'));
$('white-balance').addEventListener('change', () => setDisplay({ whiteBalance: $('white-balance').checked }));
$('balance-source').addEventListener('change', () => setDisplay({ balance: $('balance-source').value }));
$('reg-read').addEventListener('click', readRegister);
$('reg-write').addEventListener('click', writeRegister);
$('register-form').addEventListener('submit', (e) => { e.preventDefault(); readRegister(); });
$('store').addEventListener('click', storeFrame);
pollStatus().then(() => { if (!$('focus-aid').hidden) setInterval(pollFocus, 100); });
pollRails();
setInterval(pollStatus, 500);
setInterval(pollRails, 2000);
stream();
