// The page's sound: the audio element #sound that holds the part
// drawn (html_view.h), played from the instant last clicked (or the view's
// start) with the space bar, and the playhead that follows it across every
// channel, turning the view's page when it leaves it. The playhead is the
// #playhead element too, for scripts: data-t is the time played in the
// file's own seconds, data-playing "1" or "0".
//
// With a selection (select.js) the space bar plays its span and stops at
// its end, or plays it again and again while looping (L). The speed ([ and
// ], 0.25 to 2 times) keeps the pitch or lets it follow (P); a file of two
// or more channels plays them all (B) or one alone (1, 2 ...), through Web
// Audio: the element's source split, the channel chosen sent to both
// outputs. The controls are in the bar over the plots; #sound carries what
// they chose: data-speed, data-loop "1" or "0", data-channel "both" or the
// channel's number. While playing, the spectrum below is the playhead's.
(function (page) {
  "use strict";
  const SPEEDS = [0.25, 0.5, 0.75, 1, 1.5, 2];

  // Listens to the keys and controls of the sound on a built view; returns
  // {level()}, for the page's tests: the mean square of the sound sent out
  // now, once one channel alone has been chosen (null before).
  page.listenToSound = function (view) {
    const {data, state, cells, channels} = view;
    const figure = view.elements.figure;
    const audio = document.getElementById("sound");
    const marker = document.createElement("div");
    marker.id = "playhead";
    marker.hidden = true;
    marker.dataset.playing = "0";
    figure.appendChild(marker);
    state.playhead = null;
    if (!audio || !data.sound) return {level: () => null};
    let start = data.sound.start;
    const settings = {speed: 1, keepPitch: true, loop: false, channel: "both"};

    function show(t, playing) {
      state.playhead = {t, playing};
      marker.dataset.t = String(t);
      marker.dataset.playing = playing ? "1" : "0";
      view.requestDraw();
    }

    // The span that plays: the selection's, else from where playing starts
    // to the end.
    function span() { return state.selection ? {t0: state.selection.t0, t1: state.selection.t1} : null; }

    // The spectrum below at the playhead: once a column, or, where a server
    // gives the block at any instant, the block at the playhead.
    function followSlice(t) {
      const column = Math.min(Math.max(cells.columnAt(t), 0), view.grid.columns - 1);
      const channel = state.slice ? state.slice.channel : settings.channel === "both" ? 0 : Number(settings.channel) - 1;
      if (view.spectrumSource) {
        if (!state.slice || state.slice.t !== t) view.showSpectrum(channel, 0, t, true);
        return;
      }
      if (state.slice && state.slice.column === column) return;
      view.showSpectrum(channel, page.scale.timeToX(state.view, cells.columnCentre(column), view.size.W));
    }

    // Turns the view on by its width when t has left it.
    function keepInView(t) {
      const v = state.view;
      if (t > v.t1 || t < v.t0) view.setView({t0: t, t1: t + (v.t1 - v.t0)});
    }

    // The sound's clock, for the playhead. Some browsers move the element's
    // currentTime in steps (Firefox: once each 40 ms or so, to where the
    // sound was when it last took some), which would hold the playhead
    // still for frames and then jump it. So the clock is looked at every
    // few milliseconds while playing, each step noted when first seen, and
    // the sound is the line of the playing speed through the earliest-seen
    // of the steps of the last 0.25 s, which runs on smoothly between them.
    // It goes no further than the last step's size past the clock: a step
    // overdue (a stall) holds it there, and the line starts again from the
    // next one. Where the clock moves all the time the line is the clock.
    let clock = null;
    function look() {
      const now = performance.now() / 1000, t = start + audio.currentTime, rate = audio.playbackRate;
      if (!clock || audio.seeking || t < clock.t || rate !== clock.rate) {
        clock = {t, rate, step: 0, marks: [{now, o: t - rate * now}]};
      } else if (t !== clock.t) {
        clock.step = Math.min(t - clock.t, 0.1);
        clock.t = t;
        clock.marks.push({now, o: t - rate * now});
      }
      while (clock.marks.length > 1 && clock.marks[0].now < now - 0.25) clock.marks.shift();
      return now;
    }
    function soundAt() {
      const now = look(), {t, rate, step, marks} = clock;
      const line = rate * now + Math.max(...marks.map((m) => m.o));
      if (line < t + step) return Math.max(line, t);
      clock.marks = marks.slice(-1);
      return t + step;
    }
    let looking = null;

    // While playing, a frame at a time: the selection's end kept, the
    // playhead where the sound is, the view turned on by its width once the
    // playhead leaves it, and the spectrum there.
    let following = false;
    function follow() {
      following = false;
      if (audio.paused) {
        clearInterval(looking);
        looking = null;
        return;
      }
      const s = span();
      if (s && start + audio.currentTime >= s.t1) {
        if (settings.loop) {
          audio.currentTime = Math.max(s.t0 - start, 0);
          clock = null;
        } else {
          audio.pause();
          return;
        }
      }
      const t = s ? Math.min(soundAt(), s.t1) : soundAt();
      keepInView(t);
      followSlice(t);
      show(t, true);
      following = true;
      requestAnimationFrame(follow);
    }

    audio.addEventListener("playing", () => {
      clock = null;
      if (looking === null) looking = setInterval(look, 4);
      if (!following) requestAnimationFrame(follow);
      following = true;
    });
    // The sound went on since the last frame: where it stopped is kept in view.
    audio.addEventListener("pause", () => {
      const t = start + audio.currentTime;
      keepInView(t);
      show(t, false);
    });
    audio.addEventListener("ended", () => {
      const s = span();
      if (settings.loop) play(s ? s.t0 : start);
      else show(start + audio.currentTime, false);
    });

    function play(from) {
      // A server's sound comes a window of the file at a time (wavspec-view):
      // the one that holds `from`, and where it starts.
      if (view.placeSound) start = view.placeSound(audio, from);
      const length = Number.isFinite(audio.duration) ? audio.duration : Infinity;
      audio.currentTime = Math.min(Math.max(from - start, 0), length);
      clock = null;
      show(start + audio.currentTime, true);
      const played = audio.play();
      if (played) played.catch(() => show(start + audio.currentTime, false));
    }

    function toggle() {
      if (!audio.paused) {
        audio.pause();
        return;
      }
      // The selection's start, else the instant clicked, else the view's start.
      const s = span();
      play(s ? s.t0 : state.slice ? cells.columnCentre(state.slice.column) : state.view.t0);
    }

    // -------------------------------------------------------------------------
    // Speed, pitch, loop and channel: the controls and what they set

    const controls = document.createElement("div");
    controls.className = "sound-controls";
    function control(html) {
      const label = document.createElement("label");
      label.innerHTML = html;
      controls.appendChild(label);
      const input = label.querySelector("input, select");
      // Back to the page's keys once chosen.
      input.addEventListener("change", () => input.blur());
      return input;
    }
    const speedSelect = control('Speed <select id="speed"></select>');
    for (const speed of SPEEDS) speedSelect.add(new Option(speed + "\u00d7", String(speed)));
    const pitchBox = control('<input type="checkbox" id="keep-pitch"> Keep pitch');
    const loopBox = control('<input type="checkbox" id="loop"> Loop');
    let channelSelect = null;
    if (channels.length > 1) {
      channelSelect = control('Play <select id="play-channel"></select>');
      channelSelect.add(new Option("all channels", "both"));
      channels.forEach((channel, i) => channelSelect.add(new Option(channel.name, String(i + 1))));
    }
    // In the bar over the plots, before the readout: a bar of their own
    // would take height from the plots.
    const bar = document.getElementById("controls");
    bar.insertBefore(controls, document.getElementById("readout"));

    function apply() {
      audio.defaultPlaybackRate = audio.playbackRate = settings.speed;
      audio.preservesPitch = settings.keepPitch;
      Object.assign(audio.dataset, {speed: String(settings.speed), loop: settings.loop ? "1" : "0",
                                    channel: settings.channel});
      speedSelect.value = String(settings.speed);
      pitchBox.checked = settings.keepPitch;
      loopBox.checked = settings.loop;
      if (channelSelect) channelSelect.value = settings.channel;
      route();
    }

    speedSelect.addEventListener("change", () => {
      settings.speed = Number(speedSelect.value);
      apply();
    });
    pitchBox.addEventListener("change", () => {
      settings.keepPitch = pitchBox.checked;
      apply();
    });
    loopBox.addEventListener("change", () => {
      settings.loop = loopBox.checked;
      apply();
    });
    if (channelSelect) channelSelect.addEventListener("change", () => {
      settings.channel = channelSelect.value;
      apply();
    });

    // The Web Audio graph, made the first time one channel alone is chosen
    // (the element plays by itself until then): source -> splitter -> the
    // channel chosen to both inputs of a merger -> the output, or source ->
    // the output for all channels; a meter on what goes out.
    let graph = null;
    function route() {
      if (!graph && settings.channel === "both") return;
      if (!graph) {
        const context = new AudioContext();
        const source = context.createMediaElementSource(audio);
        graph = {context, source, splitter: context.createChannelSplitter(channels.length),
                 merger: context.createChannelMerger(2), meter: context.createAnalyser()};
        graph.meter.connect(context.destination);
        graph.merger.connect(graph.meter);
      }
      const {context, source, splitter, merger, meter} = graph;
      if (context.state === "suspended") context.resume();
      source.disconnect();
      splitter.disconnect();
      if (settings.channel === "both") {
        source.connect(meter);
      } else {
        const k = Number(settings.channel) - 1;
        source.connect(splitter);
        splitter.connect(merger, k, 0);
        splitter.connect(merger, k, 1);
      }
    }
    function level() {
      if (!graph) return null;
      const samples = new Float32Array(graph.meter.fftSize);
      graph.meter.getFloatTimeDomainData(samples);
      return samples.reduce((sum, x) => sum + x * x, 0) / samples.length;
    }

    apply();

    document.addEventListener("keydown", (event) => {
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      const at = SPEEDS.indexOf(settings.speed);
      if (key === " ") toggle();
      else if (key === "[" || key === "]") settings.speed = SPEEDS[Math.min(Math.max(at + (key === "]" ? 1 : -1), 0), SPEEDS.length - 1)];
      else if (key === "p") settings.keepPitch = !settings.keepPitch;
      else if (key === "l") settings.loop = !settings.loop;
      else if (key === "b" && channelSelect) settings.channel = "both";
      else if (/^[1-9]$/.test(key) && Number(key) <= channels.length && channelSelect) settings.channel = key;
      else return;
      event.preventDefault();
      if (key !== " ") apply();
    });

    return {level};
  };
})(wavspecPage);
