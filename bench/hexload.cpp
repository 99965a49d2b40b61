// SPDX-License-Identifier: MIT
// In-process loading throughput of the parsers the window and the command line share: the text
// of a generated HEX file for a full 65535-byte image, a stress set of many different files,
// the full file through the loader both front ends call (read from disk, parse), and an ELF file
// for the same image, parsed and through the loader.
#include "benchtable.h"
#include "elffile.h"
#include "firmware/elfimage.h"
#include "firmware/firmwarefile.h"
#include "firmware/intelhex.h"
#include "hexfiles.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

// Decimal megabytes of input per second, the same unit Collect stores, so the two compare
// directly.
constexpr double kGoalMBps = 200.0;

// Intel HEX text with a chosen record length and line end, optionally opening with an extended
// linear address record as 32-bit toolchains write it.
std::string hexTextWith(const QByteArray &image, int recordLength, bool crlf, bool linearBase)
{
    const char *eol = crlf ? "\r\n" : "\n";
    std::string text;
    // Builds one record. The buffer holds even the longest record the format allows: 255 data
    // bytes take 9 + 510 + 2 characters, plus line end and terminator, 524 in all.
    auto record = [&](int count, int address, int type, const char *data) {
        char line[600];
        int n = std::snprintf(line, sizeof line, ":%02X%04X%02X", count, address, type);
        // The checksum covers single bytes, so the address goes in as its high and its low half,
        // not as one number.
        int sum = count + (address >> 8) + (address & 0xFF) + type;
        for (int i = 0; i < count; ++i) {
            // Without the cast a byte from 0x80 up could be negative where char is signed; it
            // would then print as eight digits and break the record.
            const int byte = static_cast<unsigned char>(data[i]);
            n += std::snprintf(line + n, sizeof line - std::size_t(n), "%02X", byte);
            sum += byte;
        }
        // The last byte brings the sum of all bytes to 0 modulo 256. The end record sums to 1, so
        // it gets FF and reads :00000001FF.
        std::snprintf(line + n, sizeof line - std::size_t(n), "%02X%s", -sum & 0xFF, eol);
        text += line;
    };
    // The upper address half is zero, so the data addresses that follow keep their meaning. The
    // sum is 2 + 4 = 6 and the record reads :020000040000FA.
    if (linearBase)
        record(2, 0, 0x04, "\0\0");
    // The last record takes what is left: 300 bytes in records of 16 give 18 full ones and one of
    // 12 bytes at address 0x0120.
    for (int address = 0; address < image.size(); address += recordLength)
        record(std::min(recordLength, image.size() - address), address, 0x00,
               image.constData() + address);
    record(0, 0, 0x01, "");
    return text;
}

// Input text with the bytes a correct parse must return: the HEX benchmarks time the text, and
// main checks the image before they run.
struct Sample
{
    std::string text;
    QByteArray image;
};

const Sample &fullImage()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // main's check makes that first call, which keeps generation out of the timings.
    static const Sample sample = [] {
        const QByteArray image = rampImage(int(firmware::kMaxImageSize));
        return Sample{hexText(image).toStdString(), image};
    }();
    return sample;
}

// 64 files from a few hundred bytes to the full image, in the shapes toolchains write.
const std::vector<Sample> &stressSet()
{
    static const std::vector<Sample> set = [] {
        std::vector<Sample> files;
        for (int i = 0; i < 64; ++i) {
            // The remainder is at most kMaxImageSize - 300, so sizes run from 300 up to the limit
            // and never past it. File 1 has 300 + 1021 = 1321 bytes.
            const int size = 300 + int((std::size_t(i) * 1021) % (firmware::kMaxImageSize - 299));
            const QByteArray image = rampImage(size, i);
            // The three remainders mix the shapes. File 5 has 32-byte records, CRLF line ends and
            // the extended address record; that record comes only with odd numbers, so only with
            // 32-byte records.
            files.push_back(
                Sample{hexTextWith(image, i % 2 ? 32 : 16, i % 3 != 0, i % 4 == 1), image});
        }
        // The formula need not reach the limit by itself, so the last file is replaced by one of
        // full size. Image and text must change together, or main's check fails.
        files.back().image = rampImage(int(firmware::kMaxImageSize), 63);
        files.back().text = hexTextWith(files.back().image, 16, true, false);
        return files;
    }();
    return set;
}

bool parsesTo(const std::string &text, const QByteArray &image)
{
    const firmware::HexResult result = firmware::parseIntelHex(text);
    const auto *parsed = std::get_if<firmware::HexImage>(&result);
    // A parse error leaves the pointer null and counts as a mismatch. The sizes must be compared
    // first, because std::equal reads as many bytes from the image as the parsed result has.
    return parsed && parsed->bytes.size() == std::size_t(image.size()) &&
           std::equal(parsed->bytes.begin(), parsed->bytes.end(),
                      reinterpret_cast<const std::uint8_t *>(image.constData()));
}

void BM_ParseFullImage(benchmark::State &state)
{
    const std::string &text = fullImage().text;
    for (auto _ : state) {
        auto result = firmware::parseIntelHex(text);
        benchmark::DoNotOptimize(result);
    }
    // Throughput counts the characters of hex text read, not the image bytes they decode to.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_ParseStressSet(benchmark::State &state)
{
    // One iteration parses the whole set, so the bytes per iteration are the sum over all files,
    // added up before timing starts.
    std::int64_t bytes = 0;
    for (const Sample &s : stressSet())
        bytes += std::int64_t(s.text.size());
    for (auto _ : state) {
        for (const Sample &s : stressSet()) {
            auto result = firmware::parseIntelHex(s.text);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

QString fullImagePath()
{
    // Static, because the directory is deleted with its object: the file must outlast every
    // benchmark run that reads it.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("full.hex"));
        QFile file(p);
        const std::string &text = fullImage().text;
        // A short write would leave a truncated file to be measured, so it ends the program. The
        // QFile closes on return, before anything reads the path.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            qFatal("cannot write %s", qPrintable(p));
        return p;
    }();
    return path;
}

// The loader both front ends call: open, read the whole file, parse, copy out the image.
void BM_ReadHexFile(benchmark::State &state)
{
    // Fetched before the loop so that creating the file is not timed. Later iterations usually
    // read it from the system's page cache, not from the disk.
    const QString path = fullImagePath();
    for (auto _ : state) {
        auto result = firmware::readFirmwareFile(path);
        if (!std::holds_alternative<firmware::LoadedFirmware>(result)) {
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            state.SkipWithError("the file did not load");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(fullImage().text.size()));
}

const QByteArray &fullElf()
{
    static const QByteArray file = elfFileFor(fullImage().image);
    return file;
}

bool elfParsesTo(const QByteArray &file, const QByteArray &image)
{
    // The expected image has no EEPROM bytes, so this also checks that the parser leaves out the
    // EEPROM segment elfFileFor adds.
    const firmware::ElfResult result =
        firmware::parseElf(file.constData(), std::size_t(file.size()));
    const auto *parsed = std::get_if<firmware::ElfImage>(&result);
    return parsed && parsed->bytes.size() == std::size_t(image.size()) &&
           std::equal(parsed->bytes.begin(), parsed->bytes.end(),
                      reinterpret_cast<const std::uint8_t *>(image.constData()));
}

void BM_ParseElfImage(benchmark::State &state)
{
    const QByteArray &file = fullElf();
    for (auto _ : state) {
        auto result = firmware::parseElf(file.constData(), std::size_t(file.size()));
        benchmark::DoNotOptimize(result);
    }
    // Counts the whole file, with its headers, EEPROM data and section names, not just the image
    // bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}

QString writeTemporary(const QString &name, const QByteArray &bytes)
{
    // One directory serves all calls and lasts until the program ends; a second call with the same
    // name overwrites the first file.
    static QTemporaryDir dir;
    const QString p = dir.filePath(name);
    QFile file(p);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(p));
    return p;
}

void BM_ReadElfFile(benchmark::State &state)
{
    // The library calls this function several times, for calibration and repetitions; static
    // writes the file only once.
    static const QString path = writeTemporary(QStringLiteral("full.elf"), fullElf());
    for (auto _ : state) {
        auto result = firmware::readFirmwareFile(path);
        if (!std::holds_alternative<firmware::LoadedFirmware>(result)) {
            state.SkipWithError("the file did not load");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fullElf().size()));
}

// Collect depends on the repetitions, since without them there is no median to keep. Real time
// makes the throughput include time spent waiting for file reads, which CPU time would miss.
BENCHMARK(BM_ParseFullImage)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ParseStressSet)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ReadHexFile)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ParseElfImage)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ReadElfFile)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Prints as usual and keeps the median throughput of each benchmark for the table.
class Collect : public benchmark::ConsoleReporter
{
public:
    // Colour only on a terminal: in a log the codes would hide the table rows.
    Collect() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // Keyed by the bare function name, without the suffixes the library adds for repetitions and
    // real time, so main can look up "BM_ParseFullImage" as written.
    std::map<std::string, double> mbps;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Mean and deviation arrive under the same function name and would overwrite the
            // median in the map.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                mbps[run.run_name.function_name] = it->second.value / 1e6;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // A benchmark of a parser that gets the image wrong would measure nothing.
    bool ok = parsesTo(fullImage().text, fullImage().image);
    // Once one check has failed, the short circuit skips the remaining parses.
    for (const Sample &s : stressSet())
        ok = ok && parsesTo(s.text, s.image);
    ok = ok && elfParsesTo(fullElf(), fullImage().image);
    if (!ok) {
        std::fprintf(stderr, "the parsers did not return the generated images\n");
        return 1;
    }
    std::size_t stressBytes = 0;
    for (const Sample &s : stressSet())
        stressBytes += s.text.size();
    std::printf("full image file: %zu bytes of hex text for %zu image bytes; stress set: %zu "
                "files, %zu bytes of hex text; ELF file: %d bytes\n",
                fullImage().text.size(), firmware::kMaxImageSize, stressSet().size(), stressBytes,
                fullElf().size());

    // Takes the library's own options, such as a benchmark filter, out of the arguments.
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    // Fills reporter.mbps as results come in, so the table rows can only be printed afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto row = [&](const char *name, const std::string &measurement, bool withGoal) {
        const auto it = reporter.mbps.find(name);
        // A benchmark that a filter left out has no median; its row is dropped instead of showing
        // zero.
        if (it == reporter.mbps.end())
            return;
        // The verdict uses the unrounded figure: 199.6 prints as 200 MB/s but still misses the
        // goal.
        bench::tableRow(measurement, bench::fixed(it->second, 0) + " MB/s", "-", "-",
                        withGoal ? "≥ 200 MB/s" : "-",
                        withGoal ? bench::verdict(it->second >= kGoalMBps) : "-");
    };
    row("BM_ParseFullImage",
        "1a HEX parse in process, 65535-byte image (" +
            std::to_string(fullImage().text.size() / 1000) + " kB text)",
        true);
    row("BM_ParseStressSet",
        "1b HEX parse in process, stress set (" + std::to_string(stressSet().size()) + " files, " +
            std::to_string(stressBytes / 1000) + " kB)",
        true);
    // The loader rows carry no goal because they include reading the file; only the in-process
    // parsers are held to the threshold.
    row("BM_ReadHexFile", "1c HEX file loader in process (read + parse), 65535-byte image", false);
    row("BM_ParseElfImage",
        "1g ELF parse in process, 65535-byte image (" + std::to_string(fullElf().size() / 1000) +
            " kB file)",
        true);
    row("BM_ReadElfFile", "1h ELF file loader in process (read + parse), 65535-byte image", false);
    return 0;
}
