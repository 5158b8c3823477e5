// The page's scales: where a time or a frequency is along a plot and back,
// ranges kept within limits, round tick values and their labels, and the
// readout's texts. Nothing here touches the page: node runs it as it is
// (tests/page).
(function (page) {
  "use strict";

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  // ---------------------------------------------------------------------------
  // The frequency scales of the field, as the picture's
  // (scales/frequency_scales.h): mel after Slaney (linear below 1 kHz,
  // logarithmic above) or HTK (2595 log10(1 + f/700)), Traunmueller's Bark
  // (26.81 f / (1960 + f) - 0.53) and Glasberg and Moore's ERB-rate
  // (21.4 log10(1 + 0.00437 f)), each with its inverse.

  const slaneyLogStep = Math.log(6.4) / 27;
  const warps = {
    mel: [(f) => (f < 1000 ? f * 3 / 200 : 15 + Math.log(f / 1000) / slaneyLogStep),
          (m) => (m < 15 ? m * 200 / 3 : 1000 * Math.exp(slaneyLogStep * (m - 15)))],
    melhtk: [(f) => 2595 * Math.log10(1 + f / 700), (m) => 700 * (Math.pow(10, m / 2595) - 1)],
    bark: [(f) => 26.81 * f / (1960 + f) - 0.53, (z) => 1960 * (z + 0.53) / (26.28 - z)],
    erb: [(f) => 21.4 * Math.log10(1 + 0.00437 * f), (e) => (Math.pow(10, e / 21.4) - 1) / 0.00437],
  };
  // A view's warp: its scale and the scale's inverse, or null (linear, log).
  function warpOf(view) {
    const name = view.warp === "mel" && view.melFormula === "htk" ? "melhtk" : view.warp;
    return Object.prototype.hasOwnProperty.call(warps, name) ? warps[name] : null;
  }

  // ---------------------------------------------------------------------------
  // Mapping between data and pixels. A view is {t0, t1, f0, f1, log, warp,
  // melFormula}; a plot of w x h pixels shows time t0 ... t1 from left to
  // right and frequency f0 ... f1 from bottom to top, linearly, on a log
  // scale, or spaced evenly in a warp ("mel", "bark", "erb").

  function timeToX(view, t, w) { return (t - view.t0) / (view.t1 - view.t0) * w; }
  function xToTime(view, x, w) { return view.t0 + x / w * (view.t1 - view.t0); }
  // Where a frequency is along the axis, 0 at f0 and 1 at f1.
  function frequencyFraction(view, f) {
    const warp = warpOf(view);
    if (warp) return (warp[0](f) - warp[0](view.f0)) / (warp[0](view.f1) - warp[0](view.f0));
    if (!view.log) return (f - view.f0) / (view.f1 - view.f0);
    return f > 0 ? Math.log(f / view.f0) / Math.log(view.f1 / view.f0) : -Infinity;
  }
  function fractionToFrequency(view, u) {
    const warp = warpOf(view);
    if (warp) return warp[1](warp[0](view.f0) + u * (warp[0](view.f1) - warp[0](view.f0)));
    return view.log ? view.f0 * Math.pow(view.f1 / view.f0, u) : view.f0 + u * (view.f1 - view.f0);
  }
  function frequencyToY(view, f, h) { return (1 - frequencyFraction(view, f)) * h; }
  function yToFrequency(view, y, h) { return fractionToFrequency(view, 1 - y / h); }

  // A range moved into [lo, hi], at least `least` wide (about its middle),
  // on a log scale when asked.
  function fitRange(a, b, lo, hi, least, log) {
    if (b - a < least) {
      const middle = log ? Math.sqrt(a * b) : (a + b) / 2;
      const half = least / 2;
      a = middle - half;
      b = middle + half;
      if (log && a <= 0) a = lo, b = lo + least;
    }
    if (log) {
      const span = Math.log(b / a);
      if (span >= Math.log(hi / lo)) return [lo, hi];
      if (a < lo) return [lo, lo * Math.exp(span)];
      if (b > hi) return [hi / Math.exp(span), hi];
      return [a, b];
    }
    const span = b - a;
    if (span >= hi - lo) return [lo, hi];
    if (a < lo) return [lo, lo + span];
    if (b > hi) return [hi - span, hi];
    return [a, b];
  }

  // ---------------------------------------------------------------------------
  // Ticks and labels: round values, 1, 2 or 5 times a power of ten

  function niceStep(step) {
    const power = Math.pow(10, Math.floor(Math.log10(step)));
    for (const m of [1, 2, 5]) if (m * power >= step * (1 - 1e-9)) return m * power;
    return 10 * power;
  }
  function decimalsFor(step) { return clamp(-Math.floor(Math.log10(step) + 1e-9), 0, 12); }
  // A number with the decimals given and a true minus sign.
  function formatNumber(v, decimals) {
    const text = v.toFixed(decimals);
    return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text.replace("-", "\u2212");
  }
  function trimZeros(text) { return text.includes(".") ? text.replace(/\.?0+$/, "") : text; }

  // Ticks at multiples of a round step, at least minSpacing pixels apart
  // along `pixels`; the labels divided by `divisor` (1000 for kHz).
  function linearTicks(lo, hi, pixels, minSpacing, divisor = 1) {
    const step = niceStep((hi - lo) * minSpacing / pixels);
    const decimals = decimalsFor(step / divisor);
    const ticks = [];
    for (let i = Math.ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9; i++)
      ticks.push({value: i * step, label: formatNumber(i * step / divisor, decimals)});
    return ticks;
  }

  // Hz with a k for thousands: 50, 100, 1k, 2.5k.
  function hertzLabel(f, decimals) {
    if (Math.abs(f) >= 1000) return trimZeros((f / 1000).toFixed(decimals + 3)) + "k";
    return trimZeros(formatNumber(f, decimals));
  }

  // Ticks of a log axis: 1, 2 and 5 times the powers of ten in range (only
  // the powers when those would crowd), unlabelled minor ticks between when
  // there is room; round linear steps when the range is too narrow for two.
  function logTicks(lo, hi, pixels, minSpacing) {
    const perDecade = pixels / Math.log10(hi / lo);
    const steps = perDecade * Math.log10(2) >= minSpacing ? [1, 2, 5] : [1];
    const every = Math.max(1, Math.ceil(minSpacing / perDecade));
    const ticks = [];
    for (let e = Math.floor(Math.log10(lo)); e <= Math.ceil(Math.log10(hi)); e++) {
      for (let m = 1; m <= 9; m++) {
        const f = m * Math.pow(10, e);
        if (f < lo * (1 - 1e-9) || f > hi * (1 + 1e-9)) continue;
        const major = steps.includes(m) && (m !== 1 || e % every === 0);
        if (major) ticks.push({value: f, label: hertzLabel(f, Math.max(0, -e))});
        else if (perDecade >= 90) ticks.push({value: f, label: "", minor: true});
      }
    }
    if (ticks.filter((t) => !t.minor).length >= 2) return ticks;
    const step = niceStep((hi - lo) * minSpacing / pixels);
    return linearTicks(lo, hi, pixels, minSpacing).map((t) => ({value: t.value, label: hertzLabel(t.value, decimalsFor(step))}));
  }

  // Ticks of a warped axis at round values in Hz (one significant digit,
  // or two with a 5 after the first), the roundest first, each kept where
  // it stands at least minSpacing pixels from those kept: as the picture's
  // (WarpedTicks in plan/axes.h).
  function warpedTicks(view, pixels, minSpacing) {
    const lo = view.f0, hi = view.f1;
    const at = (f) => frequencyFraction(view, f) * pixels;
    const round = (v) => {
      if (v === 0) return true;
      const unit = Math.pow(10, Math.floor(Math.log10(v) + 1e-9) - 1);
      const digits = Math.round(v / unit);
      return Math.abs(v / unit - digits) < 1e-6 && (digits % 10 === 0 || digits % 10 === 5);
    };
    const kept = [];
    const tryValue = (v) => {
      if (!round(v) || v < lo - 1e-9 * hi || v > hi * (1 + 1e-9)) return;
      if (kept.some((k) => Math.abs(at(k) - at(v)) < minSpacing * (1 - 1e-9))) return;
      kept.push(v);
    };
    tryValue(0);
    const highest = Math.ceil(Math.log10(hi));
    for (let e = highest; e >= highest - 4; e--)
      for (const m of [1, 5, 2]) {
        const step = m * Math.pow(10, e);
        const first = Math.ceil((lo - step * 1e-9) / step), last = Math.floor((hi + step * 1e-9) / step);
        if (last - first > 1000) continue;
        for (let i = first; i <= last; i++) tryValue(i * step === 0 ? 0 : i * step);
      }
    kept.sort((a, b) => a - b);
    return kept.map((v) => ({value: v, label: hertzLabel(v, Math.max(0, -Math.floor(Math.log10(v || 1))))}));
  }
  const warpTitles = {mel: "mel", bark: "Bark", erb: "ERB"};

  // The frequency axis of a view along `pixels` in a unit ("Hz" or "bin"):
  // its ticks and its title.
  function frequencyTicks(view, pixels, minSpacing, unit) {
    if (warpOf(view))
      return {ticks: warpedTicks(view, pixels, minSpacing), title: "Frequency (Hz, " + warpTitles[view.warp] + " scale)"};
    if (view.log) return {ticks: logTicks(view.f0, view.f1, pixels, minSpacing), title: "Frequency (Hz, log scale)"};
    if (unit !== "Hz") return {ticks: linearTicks(view.f0, view.f1, pixels, minSpacing), title: "Frequency (bin)"};
    const kilo = view.f1 >= 2000;
    return {ticks: linearTicks(view.f0, view.f1, pixels, minSpacing, kilo ? 1000 : 1),
            title: kilo ? "Frequency (kHz)" : "Frequency (Hz)"};
  }

  // Seconds as m:ss or h:mm:ss with the decimals given.
  function clockText(t, decimals, hours) {
    const sign = t < 0 ? "\u2212" : "";
    const scale = Math.pow(10, decimals);
    const total = Math.round(Math.abs(t) * scale) / scale;
    const whole = Math.floor(total + 1e-9);
    const fraction = decimals > 0 ? (total - whole).toFixed(decimals).slice(1) : "";
    const ss = String(whole % 60).padStart(2, "0") + fraction;
    if (hours) return sign + Math.floor(whole / 3600) + ":" + String(Math.floor(whole / 60) % 60).padStart(2, "0") + ":" + ss;
    return sign + Math.floor(whole / 60) + ":" + ss;
  }

  // How an input's times read, fixed by the whole input (its unit, "s" or
  // "record", and where it ends) so that they keep their form through zoom
  // and pan: "s" below a minute, "m:ss" from a minute, "h:mm:ss" from an
  // hour, or "record".
  function timeForm(unit, end) {
    if (unit !== "s") return "record";
    return end >= 3600 ? "h:mm:ss" : end >= 60 ? "m:ss" : "s";
  }

  // The time axis in a form: plain seconds (or records) on a plain axis,
  // else m:ss (h:mm:ss) at steps of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15,
  // 30 min, hours.
  function timeTicks(view, pixels, minSpacing, form) {
    const title = "Time (" + form + ")";
    if (form === "s" || form === "record") return {ticks: linearTicks(view.t0, view.t1, pixels, minSpacing), title};
    const hours = form === "h:mm:ss";
    const wanted = (view.t1 - view.t0) * minSpacing / pixels;
    let step = wanted <= 1 ? niceStep(wanted) : 0;
    const clockSteps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
    if (!step) step = clockSteps.find((s) => s >= wanted) || 3600 * niceStep(wanted / 3600);
    const decimals = step < 1 ? decimalsFor(step) : 0;
    const ticks = [];
    for (let i = Math.ceil(view.t0 / step - 1e-9); i * step <= view.t1 + step * 1e-9; i++)
      ticks.push({value: i * step, label: clockText(i * step, decimals, hours)});
    return {ticks, title};
  }

  // The readout's texts: a time in a form (to the decimals of a second
  // given), a frequency in a unit.
  function timeText(t, form, decimals = 3) {
    if (form === "record") return "record " + Math.floor(t);
    return form === "s" ? formatNumber(t, decimals) + " s" : clockText(t, decimals, form === "h:mm:ss");
  }
  function frequencyText(f, unit) { return unit === "Hz" ? formatNumber(f, 1) + " Hz" : "bin " + formatNumber(f, 1); }

  page.scale = {
    clamp, warpOf, warpedTicks, timeToX, xToTime, frequencyFraction, fractionToFrequency, frequencyToY, yToFrequency, fitRange,
    niceStep, decimalsFor, formatNumber, linearTicks, hertzLabel, logTicks, frequencyTicks, clockText,
    timeForm, timeTicks, timeText, frequencyText,
  };
})(wavspecPage);
