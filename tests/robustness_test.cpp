// Broken inputs of every kind: each run must end with status 0 or 1 and one
// of the program's own messages, with no signal, no sanitizer report, no
// hang, and the input file unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kProgram = WAVSPEC_EXE;
const int kPoints = 64;

const char* const kMessages[] = {
    "Error opening input file!",
    "Error opening output file!",
    "Input and output must be different files!",
    "Error allocating memory",
    "Input file does not seem to be a .wav file",
    "This file really confuses me!",
    "This file claims it has no samples.",
    "Sorry, I'm too stupid to process stereo files.",
    "Error allocating memory for Sine table.",
    "Error allocating memory for BitReversed.",
    "Error reading input file!",
    "Error writing output file!",
};

// Splits console output into the summary line (possibly empty) and the error
// line (possibly empty); false when either is not the program's own.
bool SplitConsole(const std::string& output, std::string& summary, std::string& error) {
  std::size_t at = 0;
  summary.clear();
  error.clear();
  int points = 0, bits = 0, used = 0;
  long samples = 0;
  if (std::sscanf(output.c_str(), "Performing %d point FFTs on a %d-bit wave file with %ld samples%n", &points, &bits,
                  &samples, &used) == 3 &&
      used > 0) {
    char expected[128];
    std::snprintf(expected, sizeof expected, "Performing %d point FFTs on a %d-bit wave file with %ld samples", points,
                  bits, samples);
    if (output.compare(0, static_cast<std::size_t>(used), expected) != 0) return false;
    summary = expected;
    at = static_cast<std::size_t>(used);
  }
  const std::string rest = output.substr(at);
  if (rest.empty()) return true;
  for (const char* message : kMessages)
    if (rest == std::string(message) + "\n") return (error = message), true;
  int value = 0;
  if (std::sscanf(rest.c_str(), "The header says you have %d", &value) == 1) {
    char expected[96];
    std::snprintf(expected, sizeof expected, "The header says you have %d bits per sample.  I'm confused.\n", value);
    if (rest == expected) return (error = rest), true;
  }
  return false;
}

// Runs wavspec on `file` and checks everything a broken input must not break.
void ExpectSafe(const TempDir& dir, const Bytes& file, const std::string& what) {
  const std::string input = dir.Write("in.wav", file);
  const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), std::to_string(kPoints)}, "", "", 20);
  ASSERT_EQ(r.signal, 0) << what << ": killed by signal " << r.signal << "\n" << r.errors;
  ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
  ASSERT_EQ(r.errors, "") << what;
  std::string summary, error;
  ASSERT_TRUE(SplitConsole(r.output, summary, error)) << what << ": " << r.output;
  // Success prints the summary alone; failure ends with a message.
  ASSERT_EQ(r.status == 0, error.empty()) << what << ": " << r.output;
  ASSERT_EQ(ReadFile(input), file) << what << ": the input changed";
  const std::size_t written = ReadFile(dir.Path("out.bin")).size();
  ASSERT_EQ(written % (kPoints * 4), 0u) << what;
  ASSERT_LE(written, file.size() * 4 * kPoints / 2) << what;  // never more than the bytes allow
}

// fmt of 18 bytes, an odd-sized LIST chunk with its pad, then two blocks of
// data and a trailing chunk.
Bytes ValidFile(std::size_t* firstBlockEnd, std::size_t* dataPayload) {
  Wav wav = Wav::Header(1, 16, 18);
  wav.Chunk("LIST", 5, Bytes{'I', 'N', 'F', 'O', 'x', 0});
  *dataPayload = wav.bytes.size() + 8;
  Bytes samples;
  for (int i = 0; i < 2 * kPoints; i++) PutLE16(samples, static_cast<unsigned>(i * 977) & 0xFFFF);
  wav.Data(samples).Chunk("id3 ", Bytes(10, 'z'));
  *firstBlockEnd = *dataPayload + 2 * kPoints;
  return wav.bytes;
}

TEST(Robustness, FileCutAtEveryOffset) {
  TempDir dir;
  std::size_t firstBlockEnd = 0, payload = 0;
  const Bytes file = ValidFile(&firstBlockEnd, &payload);
  for (std::size_t cut = 0; cut <= firstBlockEnd; cut++)
    ExpectSafe(dir, Bytes(file.begin(), file.begin() + static_cast<long>(cut)), "cut at " + std::to_string(cut));
}

TEST(Robustness, EveryHeaderByteChanged) {
  TempDir dir;
  std::size_t firstBlockEnd = 0, payload = 0;
  const Bytes file = ValidFile(&firstBlockEnd, &payload);
  for (std::size_t offset = 0; offset < payload; offset++) {
    for (int value : {0x00, 0xFF, 0x80, 0x7F, file[offset] ^ 0x01}) {
      Bytes changed = file;
      changed[offset] = static_cast<unsigned char>(value);
      ExpectSafe(dir, changed, "byte " + std::to_string(offset) + " = " + std::to_string(value));
    }
  }
}

TEST(Robustness, ExtremeChunkLengths) {
  TempDir dir;
  std::size_t firstBlockEnd = 0, payload = 0;
  const Bytes file = ValidFile(&firstBlockEnd, &payload);
  const std::size_t fields[] = {16, 38 + 4, payload - 4};  // fmt, LIST and data lengths
  for (std::size_t field : fields) {
    for (std::uint32_t length : {0u, 1u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      Bytes changed = file;
      for (int i = 0; i < 4; i++) changed[field + i] = static_cast<unsigned char>(length >> (8 * i));
      ExpectSafe(dir, changed, "length at " + std::to_string(field) + " = " + std::to_string(length));
    }
  }
}

TEST(Robustness, InputThatIsNotARegularFile) {
  TempDir dir;
  for (const char* input : {"/dev/null", "/dev/zero", "/proc/self/status"}) {
    const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), "64"}, "", "", 20);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << input;
    std::string summary, error;
    EXPECT_TRUE(SplitConsole(r.output, summary, error)) << input << ": " << r.output;
  }
}

}  // namespace
