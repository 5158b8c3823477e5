// libFuzzer target: the label files' readers on arbitrary bytes. The first
// byte picks the reader: 0 the one that tells the formats apart by what the
// file holds, 1 the label track's, 2 the selection table's, 3 the
// TextGrid's (the others: the first again); the rest is the file. Every
// refusal is a normal return; what is read is made into the page's data,
// which must stay one line of JSON that holds no "<" (it stands inside a
// <script> element).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "labels/labels.h"
#include "page/label_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Result<LabelFile> (*const readers[])(const std::string&, const std::string&) = {ParseLabels, ParseAudacity,
                                                                                 ParseRaven, ParseTextGrid};
  Result<LabelFile> file = readers[data[0] % 4](bytes, "fuzz.txt");
  if (file.failed()) {
    if (file.failure().message.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  long labels = 0;
  for (const Tier& t : file.value().tiers)
    for (const Label& l : t.labels) {
      if (!(l.t1 >= l.t0) || !(l.t0 >= 0) || (l.band && !(l.f1 >= l.f0))) std::abort();
      labels++;
    }
  if (labels > kMaxLabels) std::abort();
  const std::string json = LabelsJson({file.value()});
  if (json.find('<') != std::string::npos || json.find('\n') != std::string::npos) std::abort();
  return 0;
}
