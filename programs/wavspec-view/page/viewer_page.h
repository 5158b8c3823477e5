// The viewer's pages: wavspec-plot's interactive page (its template,
// style and modules, programs/wavspec-plot/page) with a data source that
// asks this server for every view (remote.js, joined before main.js), and
// the list of a folder's files (list.html).
#ifndef WAVSPEC_VIEW_VIEWER_PAGE_H
#define WAVSPEC_VIEW_VIEWER_PAGE_H

#include <string>

#include "catalog/catalog.h"
#include "compute/compute.h"
#include "page/page_text.h"

// The page that explores one file with this analysis, starting at the
// view [t0, t1] seconds (the whole file when t1 <= t0), on a log frequency
// axis or not; previous and next are JSON of the ids of the files before
// and after it in its folder ("null" when none).
std::string ViewerPage(const FoundFile& file, const FileFacts& facts, const AnalysisChoice& choice, double t0,
                       double t1, bool log, const std::string& previous, const std::string& next);

// The page that lists the files served.
std::string ListPage();

// The Content-Security-Policy of every response: nothing from elsewhere.
extern const char kPolicy[];

#endif
