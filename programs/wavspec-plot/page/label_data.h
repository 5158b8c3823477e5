// The label files read, as the page's data holds them ("labels" in the
// page's JSON; html_view.h): each file with what its writer on the page
// needs to write it back as it was.
//   [{name, format ("audacity" | "raven" | "textgrid"), newline,
//     columns, beginColumn, endColumn, lowColumn, highColumn, textColumn
//                                   (a selection table's header; -1: absent)
//     xmin, xmax, shortFormat, encoding ("utf-8" | "utf-8-bom" | "utf-16le"
//                                   | "utf-16be")      (a TextGrid's)
//     original (the file's bytes as read, base64; null when not known)
//     tiers [{name, points, xmin, xmax (as written), labels [
//       {t0, t1, f0, f1 (null without a band), text, t0Text, t1Text, f0Text,
//        f1Text (as written), cells (a selection table's row), channel,
//        shown}]}]}]
#ifndef WAVSPEC_PLOT_LABEL_DATA_H
#define WAVSPEC_PLOT_LABEL_DATA_H

#include <string>
#include <vector>

#include "labels/labels.h"

std::string LabelsJson(const std::vector<LabelFile>& files);

#endif
