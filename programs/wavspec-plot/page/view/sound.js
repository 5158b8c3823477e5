// The page's sound: the audio element #sound that holds the part
// drawn (html_view.h), played from the instant last clicked (or the view's
// start) with the space bar, and the playhead that follows it across every
// channel, turning the view's page when it leaves it. The playhead is the
// #playhead element too, for scripts: data-t is the time played in the
// file's own seconds, data-playing "1" or "0".
(function (page) {
  "use strict";

  page.listenToSound = function (view) {
    const {data, state, cells} = view;
    const figure = view.elements.figure;
    const audio = document.getElementById("sound");
    const marker = document.createElement("div");
    marker.id = "playhead";
    marker.hidden = true;
    marker.dataset.playing = "0";
    figure.appendChild(marker);
    state.playhead = null;
    if (!audio || !data.sound) return;
    const start = data.sound.start;

    function show(t, playing) {
      state.playhead = {t, playing};
      marker.dataset.t = String(t);
      marker.dataset.playing = playing ? "1" : "0";
      view.requestDraw();
    }

    // While playing, a frame at a time: the playhead where the sound is,
    // and the view turned on by its width once the playhead leaves it.
    function follow() {
      if (audio.paused) return;
      const t = start + audio.currentTime;
      const v = state.view;
      if (t > v.t1 || t < v.t0) {
        const width = v.t1 - v.t0;
        view.setView({t0: t, t1: t + width});
      }
      show(t, true);
      requestAnimationFrame(follow);
    }

    audio.addEventListener("playing", () => requestAnimationFrame(follow));
    audio.addEventListener("pause", () => show(start + audio.currentTime, false));
    audio.addEventListener("ended", () => show(start + audio.currentTime, false));

    function toggle() {
      if (!audio.paused) {
        audio.pause();
        return;
      }
      // From the instant clicked, else from the view's start.
      const from = state.slice ? cells.columnCentre(state.slice.column) : state.view.t0;
      const length = Number.isFinite(audio.duration) ? audio.duration : Infinity;
      audio.currentTime = Math.min(Math.max(from - start, 0), length);
      show(start + audio.currentTime, true);
      const played = audio.play();
      if (played) played.catch(() => show(start + audio.currentTime, false));
    }

    document.addEventListener("keydown", (event) => {
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      if (event.ctrlKey || event.metaKey || event.altKey || event.key !== " ") return;
      event.preventDefault();
      toggle();
    });
  };
})(wavspecPage);
