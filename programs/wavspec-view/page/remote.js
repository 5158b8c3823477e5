// The page's data from wavspec-view, in place of the grid it would hold: at
// every zoom and pan the view in sight is asked of the server, at one
// column per device pixel of the plot (down to one block per column), and
// put in the grid's place (view.replaceGrid). A request made stale by a
// newer view is cancelled (AbortController, and the server lets it go
// when it has not begun); recent answers are kept. While the file's
// overview is being computed its progress shows, and a view drawn from it
// is asked for again as it fills in. The analysis (N, window, merge, log
// axis) is changed by opening the page again with it, at the same view;
// the sound plays from the file, a window of it at a time; Page Up and
// Page Down open the previous and next file of the folder.
//
// While the sound plays the view turns a page each time the playhead
// leaves it, which at a deep zoom is every frame: a view never stays put
// long enough to be asked for. So while playing the page asks for a window
// of several pages at once at the view's own density (at least half a
// second, two pages and a margin), is drawn from it while the view turns
// inside it, and asks for the next window as soon as one is in sight.
//
// What it last showed is window.wavspecTest.source, for the page's tests:
//   last             the answer in sight: {start, end, rate, columns, bins,
//                    channels, hop, overview, done, blockFirst, blockEnd,
//                    codes}
//   requests, cancelled, cached   counts
//   arrivals         the last 64 windows for playing that came in: {t0, t1,
//                    at} in s and performance.now()
//   timing           of the answer in sight: {asked, drawn}, performance.now()
//                    when it was asked for and when its picture was painted
//   spectra          the spectrum panel's blocks: {requests, cancelled,
//                    shown, last: {t, blockStart}}
//   spectrumAt(t)    the full spectrum at t s, from the server
//   settled()        a promise, settled once the view in sight is in
(function (page) {
  "use strict";
  const KEEP = 32;        // answers kept
  const SETTLE_MS = 25;   // a view unchanged this long is asked for
  const POLL_MS = 400;    // the overview's progress, while it is computed
  const AHEAD_S = 0.5;    // while playing, a window at least this long
  const MAX_COLUMNS = 8192;
  const MAX_LEVELS = 8 << 20;  // in one view, as the server takes them

  page.source = async function (view) {
    const {data, state} = view;
    const server = data.server;
    const rate = data.rate;
    const duration = server.frames / rate;
    const random = new Uint32Array(2);
    crypto.getRandomValues(random);
    const session = random[0].toString(16) + random[1].toString(16);
    const fileQuery = "file=" + encodeURIComponent(server.file);
    const analysisQuery = "points=" + server.points + "&window=" + encodeURIComponent(server.window) +
                          "&merge=" + server.merge;
    const info = {last: null, requests: 0, cancelled: 0, cached: 0, error: null, timing: null, arrivals: []};
    const kept = new Map();
    let seq = 0, controller = null, inSight = null, requested = "", shownKey = "", changedAt = 0, seen = "";
    let waiters = [];

    // -------------------------------------------------------------------------
    // Controls: the analysis, the overview's progress

    const controls = document.getElementById("controls");
    const bar = document.createElement("div");
    bar.className = "controls analysis-controls";
    function choice(label, id, options, value) {
      const element = document.createElement("label");
      element.textContent = label + " ";
      const select = document.createElement("select");
      select.id = id;
      for (const [v, text] of options) select.add(new Option(text, v));
      select.value = value;
      element.appendChild(select);
      bar.appendChild(element);
      select.addEventListener("change", reopen);
      return select;
    }
    const pointsSelect = choice("N", "points", [256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536].map((n) => [String(n), String(n)]),
                                String(server.points));
    const windows = ["blackman", "hann", "hamming", "rectangular", "flattop", "kaiser"];
    if (!windows.includes(server.window)) windows.push(server.window);
    const windowSelect = choice("Window", "window", windows.map((w) => [w, w]), server.window);
    const mergeSelect = choice("Merge", "merge", [["max", "loudest"], ["mean", "mean power"]], server.merge);
    const logLabel = document.createElement("label");
    logLabel.innerHTML = '<input type="checkbox" id="log"> Log frequency';
    const logBox = logLabel.querySelector("input");
    logBox.checked = data.frequency.log;
    logBox.addEventListener("change", reopen);
    bar.appendChild(logLabel);
    const progress = document.createElement("span");
    progress.id = "source-status";
    bar.appendChild(progress);
    controls.after(bar);

    // The page again with the analysis chosen, at the view in sight.
    function reopen() {
      const v = state.view;
      location.assign("/view?" + fileQuery + "&points=" + pointsSelect.value + "&window=" +
                      encodeURIComponent(windowSelect.value) + "&merge=" + mergeSelect.value +
                      (logBox.checked ? "&log=1" : "") + "&t0=" + v.t0 + "&t1=" + v.t1);
    }

    document.addEventListener("keydown", (event) => {
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      const to = event.key === "PageDown" ? server.next : event.key === "PageUp" ? server.previous : undefined;
      if (to === undefined) return;
      event.preventDefault();
      if (to !== null) location.assign("/view?file=" + encodeURIComponent(to) + "&" + analysisQuery);
    });

    // -------------------------------------------------------------------------
    // The views

    function playing() { return !!(state.playhead && state.playhead.playing); }

    // The view's columns: one a device pixel of the plot.
    function viewPixels() { return Math.max(1, Math.min(MAX_COLUMNS, state.wd)); }

    function wanted() {
      const v = state.view;
      const pixels = viewPixels();
      const window = playing() ? playWindowFor(v, pixels) : null;
      if (window) return window;
      const t0 = Math.max(0, v.t0), t1 = Math.min(duration, v.t1);
      return {t0, t1, pixels, key: t0 + "," + t1 + "," + pixels};
    }

    // A window for playing from t0 on, at `density` columns a second: long
    // enough that a view starting up to a page before its end plus a
    // frame's turn still fits, and within the columns a view may have (one
    // a sample at the most) and the levels the server gives at once. Null
    // where no window longer than the view fits those.
    const mostColumns = Math.max(1, Math.min(MAX_COLUMNS, Math.floor(MAX_LEVELS / ((server.points / 2) * server.channels))));
    function playWindowFrom(t0, span, density) {
      const margin = Math.max(span / 4, 0.1);
      const longest = mostColumns / Math.min(density, rate);
      if (longest < span * 1.25) return null;
      const length = Math.min(longest, Math.max(span * Math.ceil(AHEAD_S / span), 2 * span) + margin);
      t0 = Math.max(0, t0);
      const t1 = Math.min(duration, t0 + length);
      const pixels = Math.max(1, Math.min(mostColumns, Math.round((t1 - t0) * density)));
      return {t0, t1, pixels, density, playing: true, key: t0 + "," + t1 + "," + pixels};
    }
    function viewDensity() { return viewPixels() / (state.view.t1 - state.view.t0); }
    function sameDensity(a, b) { return Math.abs(a / b - 1) <= 1e-6; }

    // Whether a playing window holds view v whole at the density it is
    // seen at.
    function holds(w, v, density) {
      if (!w || !w.playing || !sameDensity(w.density, density)) return false;
      return v.t0 >= w.t0 - 1 / rate && Math.min(v.t1, duration) <= w.t1 + 1 / rate;
    }

    // While playing: the window in sight while it holds the view, else one
    // kept (asked for ahead, perhaps come in while another was asked for),
    // else the one on its way, else a new one from the view's start. Null
    // where no window fits, or one at this density was refused: then the
    // view alone is asked for, as when not playing.
    let refusedDensity = 0;
    function playWindowFor(v, pixels) {
      const density = pixels / (v.t1 - v.t0);
      if (info.last && holds(info.last.want, v, density)) return info.last.want;
      for (const answer of kept.values()) if (holds(answer.want, v, density)) return answer.want;
      if (holds(inSight, v, density)) return inSight;
      if (refusedDensity > 0 && sameDensity(refusedDensity, density)) return null;
      return playWindowFrom(v.t0, v.t1 - v.t0, density);
    }

    function parse(buffer) {
      const bytes = new Uint8Array(buffer);
      const end = bytes.indexOf(10);
      const head = JSON.parse(new TextDecoder().decode(bytes.subarray(0, end)));
      const plane = head.columns * head.bins;
      const all = new Uint16Array(buffer, end + 1, plane * head.channels);
      head.codes = [];
      for (let c = 0; c < head.channels; c++) head.codes.push(all.subarray(c * plane, (c + 1) * plane));
      return head;
    }

    // The answer for `want`, or null. A request in sight lets go of the one
    // before it; one asked ahead (`ahead`, its AbortController) goes on its
    // own, in another session so the server does not let it go for the one
    // in sight.
    async function load(want, ahead = null) {
      let mine;
      if (ahead) {
        mine = ahead;
      } else {
        if (controller) controller.abort(), info.cancelled++;
        mine = controller = new AbortController();
        inSight = want;
      }
      info.requests++;
      want.asked = performance.now();
      const url = "/api/view?" + fileQuery + "&" + analysisQuery + "&t0=" + want.t0 + "&t1=" + want.t1 +
                  "&pixels=" + want.pixels + "&session=" + session + (ahead ? "-ahead" : "") + "&seq=" + (++seq);
      try {
        const response = await fetch(url, {signal: mine.signal, credentials: "same-origin", cache: "no-store"});
        // 409: the server let it go for a newer one of the same session.
        if (response.status === 409) return null;
        if (!response.ok) {
          if (want.playing) refusedDensity = want.density;
          throw new Error((await response.text()).trim());
        }
        const answer = parse(await response.arrayBuffer());
        answer.asked = want.asked;
        answer.want = want;
        if (want.playing) {
          info.arrivals.push({t0: answer.start / rate, t1: answer.end / rate, at: performance.now()});
          if (info.arrivals.length > 64) info.arrivals.shift();
        }
        info.error = null;
        return answer;
      } catch (error) {
        if (error.name !== "AbortError") {
          info.error = String(error.message || error);
          progress.textContent = info.error;
        }
        return null;
      } finally {
        if (controller === mine) controller = null, inSight = null;
      }
    }

    function install(answer, key) {
      const spectra = answer.overview ? (answer.end - answer.start) / answer.hop
                                      : answer.blockEnd[answer.columns - 1] - answer.blockFirst[0];
      view.replaceGrid({columns: answer.columns, t0: answer.start / rate, t1: answer.end / rate, spectra,
                        hop: answer.hop}, answer.codes);
      info.last = answer;
      shownKey = key;
      const timing = info.timing = {asked: answer.asked, drawn: null};
      requestAnimationFrame(() => { timing.drawn = performance.now(); });
      if (answer.overview && answer.done < 1) {
        progress.textContent = "Overview " + Math.floor(100 * answer.done) + " %";
        setTimeout(() => { if (shownKey === key) requested = ""; }, POLL_MS);
      } else if (!info.error) {
        // What the view in sight was computed with.
        const ms = (samples) => page.scale.formatNumber(1000 * samples / rate, samples * 1000 / rate < 1 ? 3 : 2) + " ms";
        const perColumn = (answer.end - answer.start) / answer.columns;
        progress.textContent = (answer.overview ? "From the overview: " : "") + "a block every " + answer.hop +
                               (answer.hop === 1 ? " sample" : " samples") + " (" + ms(answer.hop) + "), a column every " +
                               ms(perColumn);
      }
      figureReady();
    }

    function figureReady() {
      if (shownKey !== wanted().key) return;
      const done = waiters;
      waiters = [];
      for (const resolve of done) resolve(info.last);
    }

    function keep(key, answer) {
      if (answer.overview && answer.done < 1) return;
      kept.delete(key);
      kept.set(key, answer);
      if (kept.size > KEEP) kept.delete(kept.keys().next().value);
    }

    async function update(want) {
      requested = want.key;
      const hit = kept.get(want.key);
      if (hit) {
        // What is on its way is for another view now.
        if (controller) controller.abort(), info.cancelled++, controller = null, inSight = null;
        info.cached++;
        install(hit, want.key);
        return;
      }
      const answer = await load(want);
      if (!answer) return;
      keep(want.key, answer);
      if (requested === want.key) install(answer, want.key);
      else figureReady();
    }

    // The next window for playing, asked for as soon as one is in sight
    // (a window of one column a sample takes about 0.6 of its playing time
    // to compute and bring): from a page before its end, where the view
    // that leaves it starts at the earliest.
    // One at a time: a newer one lets go of the one on its way; none while
    // the view is seen at another density than the window's (a zoom).
    let aheadKey = "", aheadController = null;
    async function askAhead() {
      const last = info.last, w = last && last.want;
      if (!w || !w.playing || last.end / rate >= duration || !sameDensity(w.density, viewDensity())) return;
      const t1 = last.end / rate;
      const v = state.view;
      const next = playWindowFrom(t1 - (v.t1 - v.t0), v.t1 - v.t0, w.density);
      if (!next || next.key === aheadKey || kept.has(next.key)) return;
      aheadKey = next.key;
      if (aheadController) aheadController.abort();
      const mine = aheadController = new AbortController();
      const answer = await load(next, mine);
      if (aheadController === mine) aheadController = null;
      if (answer) keep(next.key, answer);
    }

    // A page turned while playing onto a window kept: drawn from it at once,
    // before the frame is painted.
    view.onViewChanged(() => {
      if (!playing()) return;
      const want = wanted();
      if (want.key !== requested && kept.has(want.key)) update(want);
    });

    // Each frame: a view that has stayed put a moment (or at once while
    // playing), and is not the one asked for last, is asked for.
    function watch(now) {
      const want = wanted();
      if (want.key !== seen) seen = want.key, changedAt = now;
      if (want.key !== requested && (want.playing || now - changedAt >= SETTLE_MS)) update(want);
      if (playing()) askAhead();
      requestAnimationFrame(watch);
    }

    // The overview's progress while it is computed.
    async function poll() {
      try {
        const response = await fetch("/api/overview?" + fileQuery + "&" + analysisQuery, {credentials: "same-origin"});
        const state = await response.json();
        if (state.failure) progress.textContent = "Overview: " + state.failure;
        else if (state.done < 1) progress.textContent = "Overview " + Math.floor(100 * state.done) + " %";
        else progress.textContent = "";
        if (state.done < 1 && !state.failure) setTimeout(poll, POLL_MS);
      } catch (error) {
        progress.textContent = String(error);
      }
    }

    // -------------------------------------------------------------------------
    // The sound: the file as a WAV file, a window of up to 2 GiB at a time
    // (browsers stall on WAV files near their 4 GiB limit), moved to where
    // playing starts.

    const audio = document.getElementById("sound");
    const windowSeconds = Math.floor((0x7FFFFFFF - 44) / (2 * server.channels)) / rate;
    let soundStart = -1;
    function placeSound(element, from) {
      if (soundStart >= 0 && from >= soundStart && from < soundStart + windowSeconds - 1) return soundStart;
      const first = Math.max(0, Math.floor((from - (soundStart < 0 ? from : 1)) * rate));
      soundStart = first / rate;
      element.src = "/audio?" + fileQuery + "&from=" + first;
      return soundStart;
    }
    if (audio) {
      placeSound(audio, 0);
      view.placeSound = placeSound;
    }

    // The spectrum panel's block: at the instant clicked, or at the playhead
    // while it plays. One request at a time: a click lets go of the one on
    // its way; while following the playhead the one on its way is let
    // finish and only the latest instant asked for since is asked next.
    const spectra = info.spectra = {requests: 0, cancelled: 0, shown: 0, last: null};
    let spectrumController = null, pendingInstant = null;
    async function askSpectrum(t) {
      const mine = spectrumController = new AbortController();
      spectra.requests++;
      const at = Math.min(t, (server.frames - 1) / rate);
      try {
        const response = await fetch("/api/spectrum?" + fileQuery + "&" + analysisQuery + "&t=" + at,
                                     {signal: mine.signal, credentials: "same-origin", cache: "no-store"});
        if (!response.ok) throw new Error((await response.text()).trim());
        const answer = await response.json();
        if (mine.signal.aborted) return;
        const levels = answer.channels.map((dbs) => Float64Array.from(dbs, (db) => (db <= -999 ? -Infinity : db)));
        const exact = {t, blockStart: answer.blockStart, levels};
        spectra.last = {t, blockStart: answer.blockStart};
        if (view.showExactSpectrum(exact)) spectra.shown++;
      } catch (error) {
        if (error.name !== "AbortError") progress.textContent = "Spectrum: " + String(error.message || error);
      } finally {
        if (spectrumController === mine) {
          spectrumController = null;
          if (pendingInstant !== null) {
            const next = pendingInstant;
            pendingInstant = null;
            askSpectrum(next);
          }
        }
      }
    }
    view.spectrumSource = (t, following) => {
      if (spectrumController && following) {
        if (pendingInstant !== null) spectra.cancelled++;
        pendingInstant = t;
        return;
      }
      if (spectrumController) spectrumController.abort(), spectra.cancelled++;
      if (pendingInstant !== null) spectra.cancelled++, pendingInstant = null;
      askSpectrum(t);
    };

    info.spectrumAt = async (t) => {
      const response = await fetch("/api/spectrum?" + fileQuery + "&" + analysisQuery + "&t=" + t,
                                   {credentials: "same-origin"});
      if (!response.ok) throw new Error((await response.text()).trim());
      return response.json();
    };
    info.settled = () => (shownKey === wanted().key && !controller ? Promise.resolve(info.last)
                                                                    : new Promise((resolve) => waiters.push(resolve)));

    // The view the page was opened at, then the first answer in.
    if (server.t1 > server.t0) view.setView({t0: server.t0, t1: server.t1});
    poll();
    const first = wanted();
    await update(first);
    seen = first.key;
    requestAnimationFrame(watch);
    return info;
  };
})(wavspecPage);
