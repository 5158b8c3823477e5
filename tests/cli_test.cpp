// End-to-end runs of wavspec: parameters, prompts, header checks, messages
// and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "wavspec_config.h"

namespace {

const std::string kProgram = WAVSPEC_EXE;
const std::string kFixtures = WAVSPEC_FIXTURES;

// The line carries no newline, so an error that follows it is expected on the same line, as in the
// CountTest case for one point.
std::string Summary(int points, int bits, long samples) {
  return "Performing " + std::to_string(points) + " point FFTs on a " + std::to_string(bits) + "-bit wave file with " +
         std::to_string(samples) + " samples";
}

Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

// Counts samples, not bytes: 80 samples become 160 zero bytes.
Bytes Silence16(int samples) { return Zeros(2 * static_cast<std::size_t>(samples)); }

// Ends after the format chunk. Callers append the data chunk themselves, or leave it out to test a
// file without one.
Wav Mono16() { return Wav::Header(1, 16); }

// Each filler chunk has an even length, so no pad byte is involved. WithChunks(8) makes the data
// chunk the ninth, which is still found, and WithChunks(9) makes it the tenth, which is not.
Wav WithChunks(int count) {
  Wav wav = Mono16();
  for (int i = 0; i < count; i++) wav.Chunk("junk", Bytes{1, 2, 3, 4});
  return wav;
}

// One input file with the complete output and exit status expected when it is run for 512 points.
struct HeaderCase {
  const char* name;
  Bytes file;
  std::string output;
  int status;
};

const std::string kNotWav = "Input file does not seem to be a .wav file\n";
const std::string kConfused = "This file really confuses me!\n";
const std::string kNoSamples = "This file claims it has no samples.\n";
const std::string kStereo = "Sorry, I'm too stupid to process stereo files.\n";

// Rows with two faults pin the order of the checks: a missing data chunk is reported before a
// negative length, that before the channel count, and that before the bits per sample. Reordering
// the checks in the program would change those verdicts.
std::vector<HeaderCase> HeaderCases() {
  Bytes header = MonoWav(16, std::vector<int>(1000, 7));
  Bytes riffx = header;
  // Byte 3 is the last letter of "RIFF", which now reads "RIFX".
  riffx[3] = 'X';
  Bytes lowerFmt = header;
  // Byte 12 starts the "fmt " tag, so the tag becomes "Fmt " and must be refused: tags are matched
  // with regard to case.
  lowerFmt[12] = 'F';
  Bytes cutInDataHeader = Mono16().bytes;
  PutTag(cutInDataHeader, "data");
  // Only one of the four length bytes follows the tag, so the tag is there but its length cannot
  // be read.
  cutInDataHeader.push_back(0x10);

  // Sample counts follow the declared length, not the bytes present: 5000 gives 2500 samples
  // though only 8 bytes follow, and 1001 gives 500. Lengths are signed, so 0x80000000 counts as
  // negative. A junk length of -8 would step back onto its own 8-byte header, yet the search must
  // still end. A format length of 0 skips by -16, back into the header; 0xFFFFFF00 skips by -272,
  // before the start of the file, so the position stays and the data chunk is found.
  return {
      {"canonical 16-bit", header, Summary(512, 16, 1000), 0},
      {"canonical 8-bit", MonoWav(8, std::vector<int>(700, 128)), Summary(512, 8, 700), 0},
      {"odd 16-bit data length", Mono16().Data(Zeros(1001)).bytes, Summary(512, 16, 500), 0},
      {"format chunk of 18", Wav::Header(1, 16, 18).Data(Silence16(600)).bytes, Summary(512, 16, 600), 0},
      {"format chunk of 40", Wav::Header(1, 16, 40).Data(Silence16(600)).bytes, Summary(512, 16, 600), 0},
      {"LIST before data", Mono16().Chunk("LIST", Bytes(26, 'x')).Data(Silence16(80)).bytes, Summary(512, 16, 80), 0},
      {"data as ninth chunk", WithChunks(8).Data(Silence16(10)).bytes, Summary(512, 16, 10), 0},
      {"data as tenth chunk", WithChunks(9).Data(Silence16(10)).bytes, kConfused, 1},
      {"odd chunk with pad byte", Mono16().Chunk("note", 3, Bytes{'a', 'b', 'c', 0}).Data(Silence16(4)).bytes,
       Summary(512, 16, 4), 0},
      {"chunk length -8", Mono16().Chunk("junk", 0xFFFFFFF8u, {}).Data(Silence16(4)).bytes, kConfused, 1},
      {"chunk length 0", Mono16().Chunk("junk", 0, {}).Data(Silence16(4)).bytes, Summary(512, 16, 4), 0},
      {"ends inside the data chunk header", cutInDataHeader, kConfused, 1},
      {"ends after the format chunk", Mono16().bytes, kConfused, 1},
      {"data length 0", Mono16().Data({}).bytes, Summary(512, 16, 0), 0},
      {"data length with top bit set", Mono16().Chunk("data", 0x80000000u, Silence16(4)).bytes, kNoSamples, 1},
      {"data length past the end", Mono16().Chunk("data", 5000, Silence16(4)).bytes, Summary(512, 16, 2500), 0},
      {"RIFX", riffx, kNotWav, 1},
      {"fmt tag in capitals", lowerFmt, kNotWav, 1},
      {"empty file", {}, kNotWav, 1},
      {"35 bytes", Bytes(header.begin(), header.begin() + 35), kNotWav, 1},
      {"stereo", Wav::Header(2, 16).Data(Silence16(8)).bytes, kStereo, 1},
      {"no channels", Wav::Header(0, 16).Data(Silence16(8)).bytes, kStereo, 1},
      {"24 bits", Wav::Header(1, 24).Data(Zeros(30)).bytes,
       "The header says you have 24 bits per sample.  I'm confused.\n", 1},
      {"bits read as signed", Wav::Header(1, 0xFFFF).Data(Zeros(30)).bytes,
       "The header says you have -1 bits per sample.  I'm confused.\n", 1},
      // Two faults at once: the first check in order wins.
      {"stereo without data chunk", Wav::Header(2, 16).bytes, kConfused, 1},
      {"stereo and 24 bits", Wav::Header(2, 24).Data(Zeros(12)).bytes, kStereo, 1},
      {"stereo and negative length", Wav::Header(2, 16).Chunk("data", 0xFFFFFFFFu, {}).bytes, kNoSamples, 1},
      // The format skip is (length - 16) in wrapping 32-bit arithmetic.
      {"format length 0x80000000 wraps forward", Wav::Header(1, 16, 0x80000000u).Data(Silence16(4)).bytes, kConfused,
       1},
      {"format length 0 seeks back", Wav::Header(1, 16, 0).Data(Silence16(4)).bytes, kConfused, 1},
      {"seek before the start stays put", Wav::Header(1, 16, 0xFFFFFF00u).Data(Silence16(4)).bytes, Summary(512, 16, 4),
       0},
  };
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of a dump of the object.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, PrintsItsVerdict) {
  TempDir dir;
  const HeaderCase& c = GetParam();
  const std::string input = dir.Write("in.wav", c.file);
  const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), "512"});
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(ReadFile(input), c.file) << "the input must never change";
  // Holds for rejected headers too, since the output is created before the header is judged.
  EXPECT_TRUE(FileExists(dir.Path("out.bin")));
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderTest, ::testing::ValuesIn(HeaderCases()), ByCaseName());

struct CountCase {
  const char* count;
  std::string output;
  int status;
};

// The quotes make the empty count and the leading spaces visible in messages.
void PrintTo(const CountCase& c, std::ostream* os) { *os << '"' << c.count << '"'; }

class CountTest : public ::testing::TestWithParam<CountCase> {};

const std::string kAllocation = "Error allocating memory\n";

// Accepted counts fall to the power of two at or below them: 1000 runs as 512 and 8191 as 4096,
// while 8192 is refused. 66048 is 65536 + 512 and 4294967808 is 2^32 + 512, so either would pass
// as 512 if cut to 16 or 32 bits; both must fail. "  +16x" shows that leading spaces, a sign and
// trailing text are tolerated. A count of 1 gets as far as the summary and fails only at the sine
// table.
TEST_P(CountTest, RoundsOrRefuses) {
  TempDir dir;
  const std::string input = dir.Write("in.wav", MonoWav(16, std::vector<int>(10000, 3)));
  const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), GetParam().count});
  EXPECT_EQ(r.output, GetParam().output);
  EXPECT_EQ(r.status, GetParam().status);
}

// No name generator is given, so GoogleTest numbers these cases; counts such as "" or "-5" could
// not serve as test names.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountTest,
    ::testing::Values(CountCase{"0", kAllocation, 1},
                      CountCase{"1", Summary(1, 16, 10000) + "Error allocating memory for Sine table.\n", 1},
                      CountCase{"2", Summary(2, 16, 10000), 0}, CountCase{"3", Summary(2, 16, 10000), 0},
                      CountCase{"1000", Summary(512, 16, 10000), 0}, CountCase{"1024", Summary(1024, 16, 10000), 0},
                      CountCase{"4096", Summary(4096, 16, 10000), 0}, CountCase{"8191", Summary(4096, 16, 10000), 0},
                      CountCase{"8192", kAllocation, 1}, CountCase{"-5", kAllocation, 1},
                      CountCase{"66048", kAllocation, 1}, CountCase{"4294967808", kAllocation, 1},
                      CountCase{"abc", kAllocation, 1}, CountCase{"  +16x", Summary(16, 16, 10000), 0},
                      CountCase{"", kAllocation, 1}));

// Arguments and typed text use IN and OUT because the real file names are set only in the test
// body.
struct PromptCase {
  const char* name;
  std::vector<std::string> args;  // given on the command line (input, output)
  std::string typed;              // standard input; IN and OUT stand for the paths
  std::string output;
  int status;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class PromptTest : public ::testing::TestWithParam<PromptCase> {};

// Each search starts again from the beginning, so the loop ends only if the replacement does not
// contain the text it replaces, and that text must not be empty. The lower-case file names used
// here meet this for IN and OUT.
std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// The prompts run together because none ends in a newline and typed answers do not appear in the
// captured output.
const std::string kAll = "Input file name: Output file name: Number of points: ";

TEST_P(PromptTest, AsksForWhatIsMissing) {
  TempDir dir;
  const PromptCase& c = GetParam();
  // Names far longer than 20 characters are taken whole.
  const std::string in = "input-file-with-a-rather-long-name-beyond-twenty.wav";
  const std::string out = "output-file-with-a-rather-long-name-beyond-twenty.bin";
  dir.Write(in, MonoWav(16, std::vector<int>(2048, 100)));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Substitute(Substitute(a, "IN", in), "OUT", out));
  // The file names are relative, so the test folder is passed along as the place to run in; the
  // result is then looked for there.
  const RunResult r = RunProgram(kProgram, args, Substitute(Substitute(c.typed, "IN", in), "OUT", out), dir.Path(""));
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0) {
    // 2048 samples make 4 blocks of 512, each giving 256 values of 8 bytes, 8192 bytes in all.
    // Smaller powers of two from 2 up give the same size, but a successful case above 2048 points
    // would need another figure.
    EXPECT_EQ(ReadFile(dir.Path(out)).size(), 2048u / 512 * 256 * 8);
  }
}

// Any white space separates answers, so "IN OUT" on one line serves two prompts, yet both prompts
// are still printed. The missing typed input fails before the second prompt, which shows that the
// input is opened before the output name is asked for. Input that ends early acts as an empty name
// or count.
INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptTest,
    ::testing::Values(
        PromptCase{"all three", {}, "IN\nOUT\n512\n", kAll + Summary(512, 16, 2048), 0},
        PromptCase{"two words at the first prompt", {}, "  IN OUT\n512", kAll + Summary(512, 16, 2048), 0},
        PromptCase{
            "output and count", {"IN"}, "OUT 600", "Output file name: Number of points: " + Summary(512, 16, 2048), 0},
        PromptCase{"count only", {"IN", "OUT"}, "1000\n", "Number of points: " + Summary(512, 16, 2048), 0},
        PromptCase{"count not a number", {"IN", "OUT"}, "many\n", "Number of points: " + kAllocation, 1},
        PromptCase{"count beyond 16 bits", {"IN", "OUT"}, "66048\n", "Number of points: " + kAllocation, 1},
        PromptCase{"input ends before the count", {"IN", "OUT"}, "", "Number of points: " + kAllocation, 1},
        PromptCase{"input ends at the first prompt", {}, "  \n", "Input file name: Error opening input file!\n", 1},
        PromptCase{"input ends at the second prompt",
                   {},
                   "IN",
                   "Input file name: Output file name: Error opening output file!\n",
                   1},
        PromptCase{
            "typed input missing", {}, "nothere.wav OUT 512", "Input file name: Error opening input file!\n", 1}),
    ByCaseName());

// Reaches one file by the same path, a "./" path, a path through the parent folder, a hard link
// and a symbolic link. Comparing the names as text would catch only the first.
TEST(Files, RefusesOutputThatIsTheInput) {
  TempDir dir;
  const Bytes wav = MonoWav(16, std::vector<int>(4096, 9));
  const std::string input = dir.Write("in.wav", wav);
  ASSERT_EQ(link(input.c_str(), dir.Path("hard.wav").c_str()), 0);
  ASSERT_EQ(symlink(input.c_str(), dir.Path("soft.wav").c_str()), 0);
  const std::string folder = dir.Path("");
  // The folder path ends in a slash, so the search starts one character before it to find the
  // previous one. For "/tmp/x/" this takes "x/" and builds "/tmp/x/../x/".
  const std::string sameFolder = folder + "../" + folder.substr(folder.rfind('/', folder.size() - 2) + 1);
  for (const std::string& output :
       {input, dir.Path("./in.wav"), sameFolder + "in.wav", dir.Path("hard.wav"), dir.Path("soft.wav")}) {
    const RunResult r = RunProgram(kProgram, {input, output, "512"});
    EXPECT_EQ(r.output, "Input and output must be different files!\n") << output;
    EXPECT_EQ(r.status, 1) << output;
    // Opening the output for writing before the comparison would already have emptied the input,
    // so the contents are checked as well as the message.
    EXPECT_EQ(ReadFile(input), wav) << output;
  }
}

TEST(Files, ReportsFilesThatCannotBeOpened) {
  TempDir dir;
  const std::string input = dir.Write("in.wav", MonoWav(8, std::vector<int>(100, 128)));
  // A folder serves as both a bad input and a bad output. On Linux a folder can be opened for
  // reading and fails only when read, so the input row asks for more than a failed open.
  mkdir(dir.Path("folder").c_str(), 0755);
  struct Case {
    std::string input, output, message;
  };
  for (const Case& c : {Case{dir.Path("missing.wav"), dir.Path("out.bin"), "Error opening input file!\n"},
                        Case{dir.Path("folder"), dir.Path("out.bin"), "Error opening input file!\n"},
                        Case{input, dir.Path("no/such/dir/out.bin"), "Error opening output file!\n"},
                        Case{input, dir.Path("folder"), "Error opening output file!\n"}}) {
    const RunResult r = RunProgram(kProgram, {c.input, c.output, "512"});
    EXPECT_EQ(r.output, c.message) << c.input << " -> " << c.output;
    EXPECT_EQ(r.status, 1);
  }
  // Only the two rows with a bad input name out.bin, so its absence shows that neither of them
  // created it.
  EXPECT_FALSE(FileExists(dir.Path("out.bin"))) << "a missing input is found before the output is created";
}

TEST(Files, RejectedInputLeavesAnEmptyOutput) {
  TempDir dir;
  const std::string input = dir.Write("in.wav", Wav::Header(2, 16).Data(Silence16(4096)).bytes);
  // Old contents are put there first, so the size check below proves that the file was emptied,
  // not merely created. Rejection does not bring the old bytes back.
  const std::string output = dir.Write("out.bin", Bytes(1000, 0xAB));
  const RunResult r = RunProgram(kProgram, {input, output, "512"});
  EXPECT_EQ(r.output, kStereo);
  EXPECT_TRUE(FileExists(output));
  EXPECT_EQ(ReadFile(output).size(), 0u);
}

// "--help" in fifth place must not act as an option; the run goes ahead with 256 points.
TEST(Files, ExtraArgumentsAreIgnored) {
  TempDir dir;
  const std::string input = dir.Write("in.wav", MonoWav(16, std::vector<int>(1024, 1)));
  const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), "256", "extra", "--help"});
  EXPECT_EQ(r.output, Summary(256, 16, 1024));
  EXPECT_EQ(r.status, 0);
}

TEST(Files, ReadsFilesWrittenBySox) {
  TempDir dir;
  RunResult r = RunProgram(kProgram, {kFixtures + "/sox-tone-8bit.wav", dir.Path("out.bin"), "256"});
  EXPECT_EQ(r.output, Summary(256, 8, 2000));
  EXPECT_EQ(r.status, 0);
  // 2000 samples hold 7 whole blocks of 256, and the 208 left over produce nothing: 7 * 128 * 8 is
  // 7168 bytes. The integer division must come first for this to hold.
  EXPECT_EQ(ReadFile(dir.Path("out.bin")).size(), 2000u / 256 * 128 * 8);
  r = RunProgram(kProgram, {kFixtures + "/sox-stereo.wav", dir.Path("out.bin"), "256"});
  EXPECT_EQ(r.output, kStereo);
  EXPECT_EQ(r.status, 1);
}

TEST(Options, HelpAndVersion) {
  for (const char* flag : {"-h", "--help"}) {
    const RunResult r = RunProgram(kProgram, {flag});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the help text free to change.
    EXPECT_EQ(r.output.rfind("Usage: wavspec", 0), 0u) << r.output;
  }
  const RunResult r = RunProgram(kProgram, {"--version"});
  EXPECT_EQ(r.status, 0);
  // The version is joined to its neighbours at compile time, so WAVSPEC_VERSION must be a string
  // literal.
  EXPECT_EQ(r.output, "wavspec " WAVSPEC_VERSION
                      "\nCopyright (c) 2026 the wavspec authors. MIT License: see the LICENSE file.\n");
}

}  // namespace
