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
// What it last showed is window.wavspecTest.source, for the page's tests:
//   last             the answer in sight: {start, end, rate, columns, bins,
//                    channels, hop, overview, done, blockFirst, blockEnd,
//                    codes}
//   requests, cancelled, cached   counts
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
    const info = {last: null, requests: 0, cancelled: 0, cached: 0, error: null, timing: null};
    const kept = new Map();
    let seq = 0, controller = null, requested = "", shownKey = "", changedAt = 0, seen = "";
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

    function wanted() {
      const v = state.view;
      const t0 = Math.max(0, v.t0), t1 = Math.min(duration, v.t1);
      const pixels = Math.max(1, Math.min(8192, state.wd));
      return {t0, t1, pixels, key: t0 + "," + t1 + "," + pixels};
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

    async function load(want) {
      if (controller) controller.abort(), info.cancelled++;
      const mine = controller = new AbortController();
      info.requests++;
      want.asked = performance.now();
      const url = "/api/view?" + fileQuery + "&" + analysisQuery + "&t0=" + want.t0 + "&t1=" + want.t1 +
                  "&pixels=" + want.pixels + "&session=" + session + "&seq=" + (++seq);
      try {
        const response = await fetch(url, {signal: mine.signal, credentials: "same-origin", cache: "no-store"});
        if (!response.ok) throw new Error((await response.text()).trim());
        const answer = parse(await response.arrayBuffer());
        answer.asked = want.asked;
        info.error = null;
        return answer;
      } catch (error) {
        if (error.name !== "AbortError") {
          info.error = String(error.message || error);
          progress.textContent = info.error;
        }
        return null;
      } finally {
        if (controller === mine) controller = null;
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

    async function update(want) {
      requested = want.key;
      const hit = kept.get(want.key);
      if (hit) {
        info.cached++;
        install(hit, want.key);
        return;
      }
      const answer = await load(want);
      if (!answer || requested !== want.key) return;
      if (!(answer.overview && answer.done < 1)) {
        kept.set(want.key, answer);
        if (kept.size > KEEP) kept.delete(kept.keys().next().value);
      }
      install(answer, want.key);
    }

    // Each frame: a view that has stayed put a moment, and is not the one
    // asked for last, is asked for.
    function watch(now) {
      const want = wanted();
      if (want.key !== seen) seen = want.key, changedAt = now;
      if (want.key !== requested && now - changedAt >= SETTLE_MS) update(want);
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
