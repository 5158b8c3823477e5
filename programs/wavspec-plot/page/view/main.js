// wavspec-plot's interactive page, started: the data read from the page
// (html_view.h), the view built, its input listened to, the tiles decoded
// and the first picture painted. Nothing here makes a request: the data are
// in the page, the fonts are the system's.
//
// The page's only global is window.wavspecTest, for its tests (tests/
// browser); scripts should keep to the elements and data-* attributes that
// README.md names. It holds:
//   ready            a promise, settled once the first picture is painted
//   firstPaint       performance.now() at that moment
//   data             the page's data, as parsed
//   state            the live state: view {t0, t1, f0, f1, log}, top, range,
//                    colormap, pointer, slice, drag, selection, playhead
//   source           with a server's data source: what it last showed
//   sound.level()    the mean square of the sound going out, once one
//                    channel alone has been chosen (else null)
//   timeTicks(view, pixels, minSpacing), frequencyTicks(view, pixels,
//   minSpacing)      the axes as this input draws them: {ticks [{value,
//                    label, minor}], title}
(function (page) {
  "use strict";
  const data = JSON.parse(document.getElementById("wavspec-data").textContent);
  const view = page.view(data);
  const test = {data, state: view.state, timeTicks: view.timeTicks, frequencyTicks: view.frequencyTicks};

  test.ready = (async () => {
    view.buildPage();
    const input = page.listen(view);
    page.listenToSelection(view);
    test.sound = page.listenToSound(view);
    view.updateReadout();
    await view.decode();
    view.sizeCanvases();
    view.draw();
    input.watchPixelRatio();
    // A server's data source (wavspec-view): its first view in.
    if (page.source) test.source = await page.source(view);
    test.firstPaint = performance.now();
    document.getElementById("loading").remove();
    view.elements.figure.dataset.ready = "true";
  })();
  test.ready.catch((error) => {
    view.elements.figure.textContent = "The spectrogram could not be drawn: " + error;
    console.error(error);
  });

  window.wavspecTest = test;
})(wavspecPage);
