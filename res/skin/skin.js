// The default skin's behaviour. The updater pushes variables, clip frames,
// the notice frame and message boxes over one event stream; the page sends
// back commands, the keys Escape and Enter, the answers to boxes and the
// geometry of its clips. Every text from the updater is shown as plain text.
'use strict';

(() => {
  const root = document.getElementById('skin');
  const vars = Object.create(null);
  const frames = Object.create(null);
  let boxes = [];

  // ---- talking to the updater ------------------------------------------

  function post(what, params) {
    return fetch(what, { method: 'POST', body: new URLSearchParams(params), cache: 'no-store' }).catch(() => {});
  }
  function command(name) {
    return post('command', { c: name, a: '' });
  }

  function reportGeometry() {
    const base = root.getBoundingClientRect();
    const lines = [];
    for (const el of document.querySelectorAll('[data-clip]')) {
      const r = el.getBoundingClientRect();
      lines.push([el.dataset.clip, Math.round(r.left - base.left), Math.round(r.top - base.top),
                  Math.round(r.width), Math.round(r.height)].join(' '));
    }
    return post('geometry', { clips: lines.join('\n') });
  }

  // ---- variables and frames ----------------------------------------------

  const buttons = Array.from(document.querySelectorAll('[data-up]'));
  for (const button of buttons) {
    button.addEventListener('pointerenter', () => { button.classList.add('over'); renderButton(button); });
    button.addEventListener('pointerleave', () => { button.classList.remove('over', 'down'); renderButton(button); });
    button.addEventListener('pointerdown', (e) => { if (e.button === 0) { button.classList.add('down'); renderButton(button); } });
    button.addEventListener('pointerup', () => { button.classList.remove('down'); renderButton(button); });
  }

  function renderButton(button) {
    const state = button.classList.contains('down') ? 'down' : button.classList.contains('over') ? 'over' : 'up';
    const name = button.dataset[state];
    const text = vars[name] !== undefined && vars[name] !== '' ? vars[name] : (vars[button.dataset.up] || '');
    button.querySelector('.label').textContent = text;
    button.title = text;
  }

  function renderVar(name) {
    const value = vars[name] === undefined ? '' : vars[name];
    for (const el of document.querySelectorAll('[data-var]')) {
      if (el.dataset.var === name) {
        el.textContent = value;
        if (el.id === 'status') el.title = value;
      }
    }
    for (const el of document.querySelectorAll('[data-title-var]')) {
      if (el.dataset.titleVar === name) el.title = value;
    }
    for (const button of buttons) {
      const d = button.dataset;
      if (d.up === name || d.over === name || d.down === name) renderButton(button);
    }
    if (name === 'p2') rate.sample(value);
  }

  function renderFrame(name) {
    const frame = frames[name];
    for (const el of document.querySelectorAll('[data-clip]')) {
      if (el.dataset.clip !== name) continue;
      el.dataset.frame = String(frame);
      if (el.classList.contains('bar')) {
        const percent = Math.max(0, Math.min(100, Number(frame) || 0));
        el.querySelector('.fill').style.width = percent + '%';
      }
      if (el.classList.contains('check')) {
        el.classList.toggle('on', frame === 1);
        el.setAttribute('aria-checked', frame === 1 ? 'true' : 'false');
      }
    }
  }

  // ---- download speed and time left, from the "p2" byte counts -----------

  const rate = (() => {
    const box = document.getElementById('rate');
    const speedEl = box.querySelector('.speed');
    const leftEl = box.querySelector('.left');
    const pattern = /^(-?\d+(?:\.\d+)?)KB\/(-?\d+(?:\.\d+)?)KB$/;
    let samples = [];
    let lastTotal = -1;
    let lastSampleAt = 0;

    function formatSpeed(kbPerSecond) {
      if (kbPerSecond >= 1000) return (kbPerSecond / 1000).toFixed(kbPerSecond >= 10000 ? 0 : 1) + ' MB/s';
      return Math.round(kbPerSecond) + ' KB/s';
    }
    function formatTime(seconds) {
      const s = Math.max(0, Math.round(seconds));
      const h = Math.floor(s / 3600);
      const m = Math.floor((s % 3600) / 60);
      const rest = String(s % 60).padStart(2, '0');
      return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + rest : m + ':' + rest;
    }

    return {
      sample(text) {
        const match = pattern.exec(text);
        if (!match) {
          // The item is done, or it is counted in entries, not bytes.
          if (text === '100%' || /^\d+\/\d+$/.test(text)) { samples = []; box.hidden = true; }
          return;
        }
        const done = Number(match[1]);
        const total = Number(match[2]);
        const now = performance.now();
        // Values from 2 GB on arrive negative: no figure is better than a wrong one.
        if (!(done >= 0) || !(total > 0)) { samples = []; box.hidden = true; return; }
        if (total !== lastTotal || (samples.length && done < samples[samples.length - 1].done)) samples = [];
        lastTotal = total;
        lastSampleAt = now;
        samples.push({ t: now, done });
        while (samples.length > 2 && now - samples[0].t > 5000) samples.shift();
        const first = samples[0];
        const span = now - first.t;
        if (span < 400) return;
        const speed = (done - first.done) / (span / 1000);
        if (!(speed > 0)) return;
        speedEl.textContent = formatSpeed(speed);
        leftEl.textContent = done < total ? formatTime((total - done) / speed) : '';
        box.hidden = false;
      },
      tick() {
        if (!box.hidden && performance.now() - lastSampleAt > 3000) box.hidden = true;
      },
    };
  })();
  setInterval(() => rate.tick(), 1000);

  // ---- the notice frame ----------------------------------------------------

  const noticeFrame = document.getElementById('notice-frame');
  function setNotice(notice) {
    if (!notice) { noticeFrame.hidden = true; return; }
    noticeFrame.style.left = notice.x + 'px';
    noticeFrame.style.top = notice.y + 'px';
    noticeFrame.style.width = Math.max(0, notice.w) + 'px';
    noticeFrame.style.height = Math.max(0, notice.h) + 'px';
    noticeFrame.hidden = !notice.show;
    let frame = noticeFrame.querySelector('iframe');
    if (!notice.url) { if (frame) frame.remove(); return; }
    // The page is loaded once; a new snapshot with the same address keeps it.
    if (frame && frame.dataset.src === notice.url) return;
    let url;
    try { url = new URL(notice.url); } catch (e) { return; }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
    if (frame) frame.remove();
    frame = document.createElement('iframe');
    // Never the skin's own origin: the notice must not reach the updater.
    const sandbox = ['allow-scripts', 'allow-forms', 'allow-popups', 'allow-popups-to-escape-sandbox'];
    if (url.origin !== location.origin) sandbox.push('allow-same-origin');
    frame.setAttribute('sandbox', sandbox.join(' '));
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.setAttribute('tabindex', '-1');
    frame.dataset.src = notice.url;
    frame.src = url.href;
    noticeFrame.appendChild(frame);
  }

  // ---- message boxes ---------------------------------------------------------

  const boxLayer = document.getElementById('boxes');
  const boxTitle = boxLayer.querySelector('.box-title');
  const boxIcon = boxLayer.querySelector('.box-icon');
  const boxText = boxLayer.querySelector('.box-text');
  const boxButtons = boxLayer.querySelector('.box-buttons');
  const icons = { error: '\u2715', warning: '!', question: '?', info: 'i' };
  let shownBox = 0;

  function answer(box, value) {
    boxes = boxes.filter((b) => b.id !== box.id);
    renderBoxes();
    post('answer', { id: String(box.id), answer: value });
  }

  // A box is modal: nothing behind it takes a click, a key or the focus.
  function setModal(on) {
    for (const el of root.children) {
      if (el !== boxLayer) el.inert = on;
    }
  }

  function renderBoxes() {
    const box = boxes[0];
    setModal(!!box);
    if (!box) { boxLayer.hidden = true; shownBox = 0; return; }
    if (shownBox === box.id && !boxLayer.hidden) return;
    shownBox = box.id;
    boxTitle.textContent = box.title;
    boxIcon.className = 'box-icon ' + (icons[box.icon] ? box.icon : '');
    boxIcon.textContent = icons[box.icon] || '';
    boxText.textContent = box.text;
    boxButtons.textContent = '';
    // The updater names the labels in the player's language.
    const labels = box.labels || {};
    const choices = box.kind === 'yesno' ? [['yes', 'Yes'], ['no', 'No']] : [['ok', 'OK']];
    choices.forEach(([value, fallback], i) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = labels[value] || fallback;
      button.dataset.answer = value;
      if (i === 0) button.className = 'default';
      button.addEventListener('click', () => answer(box, value));
      boxButtons.appendChild(button);
    });
    boxLayer.hidden = false;
    boxButtons.querySelector('button').focus();
  }

  // ---- the event stream ----------------------------------------------------

  function apply(message) {
    switch (message.t) {
      case 'state':
        for (const name of Object.keys(vars)) delete vars[name];
        for (const name of Object.keys(frames)) delete frames[name];
        Object.assign(vars, message.vars);
        Object.assign(frames, message.frames);
        for (const el of document.querySelectorAll('[data-var]')) renderVar(el.dataset.var);
        for (const button of buttons) renderButton(button);
        for (const name of Object.keys(vars)) renderVar(name);
        for (const name of Object.keys(frames)) renderFrame(name);
        setNotice(message.notice);
        boxes = Array.isArray(message.boxes) ? message.boxes : [];
        shownBox = 0;
        renderBoxes();
        break;
      case 'var':
        vars[message.n] = message.v;
        renderVar(message.n);
        break;
      case 'frame':
        frames[message.n] = message.f;
        renderFrame(message.n);
        break;
      case 'notice':
        setNotice(message.notice);
        break;
      case 'box':
        if (!boxes.some((b) => b.id === message.id)) boxes.push(message);
        renderBoxes();
        break;
      case 'unbox':
        boxes = boxes.filter((b) => b.id !== message.id);
        renderBoxes();
        break;
      default:
        break;
    }
  }

  const ended = document.getElementById('ended');
  let lostSince = 0;
  let stream = null;
  function connect() {
    stream = new EventSource('events');
    stream.onopen = () => { lostSince = 0; ended.hidden = true; };
    stream.onmessage = (e) => {
      let message;
      try { message = JSON.parse(e.data); } catch (err) { return; }
      if (message && typeof message === 'object') apply(message);
    };
    stream.onerror = () => {
      if (!lostSince) lostSince = Date.now();
      if (stream.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    };
  }
  // The updater has ended (or was closed): the window has nothing more to show.
  setInterval(() => {
    if (lostSince && Date.now() - lostSince > 8000 && ended.hidden) {
      ended.hidden = false;
      window.close();
    }
  }, 1000);

  // ---- the player's input ---------------------------------------------------

  for (const el of document.querySelectorAll('[data-command]')) {
    el.addEventListener('click', () => command(el.dataset.command));
  }
  for (const el of document.querySelectorAll('.check')) {
    el.addEventListener('click', () => command(frames[el.dataset.clip] === 1 ? el.dataset.off : el.dataset.on));
  }
  for (const el of document.querySelectorAll('.drag')) {
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target.closest('button')) return;
      command('beginDrag');
      window.addEventListener('pointerup', () => command('endDrag'), { once: true });
    });
  }

  document.addEventListener('contextmenu', (e) => e.preventDefault());
  document.addEventListener('dragstart', (e) => e.preventDefault());
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' && e.key !== 'Enter') return;
    e.preventDefault();
    if (e.repeat) return;
    const box = boxes[0];
    if (box) {
      if (e.key === 'Enter') {
        const focused = document.activeElement && document.activeElement.dataset.answer;
        answer(box, focused || (box.kind === 'yesno' ? 'yes' : 'ok'));
      }
      else if (box.kind !== 'yesno') answer(box, 'ok');
      return;
    }
    post('key', { k: e.key });
  });

  // ---- start -------------------------------------------------------------------

  function fitWindow() {
    // An app window opens at the browser's size; make it the skin's size.
    const dw = window.outerWidth - window.innerWidth;
    const dh = window.outerHeight - window.innerHeight;
    if (window.innerWidth !== 900 || window.innerHeight !== 560) {
      try { window.resizeTo(900 + dw, 560 + dh); } catch (e) { /* not allowed here */ }
    }
  }

  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(reportGeometry, 200);
  });

  fitWindow();
  connect();
  (document.fonts ? document.fonts.ready : Promise.resolve()).then(reportGeometry, reportGeometry);
})();
