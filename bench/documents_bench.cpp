// Document text extraction against plain tools doing the same work on the
// same files:
//   PDF (100 pages): DocumentReader::extractPDF, which runs kesto-pdf-text,
//     against running pdftotext (the document's text is far below the 128 KiB
//     that kesto-pdf-text takes, so both give all of it);
//   DOCX and XLSX (a few MB): extractDocument against libzip and expat with
//     handlers of a few lines that gather the same text: the text runs of a
//     DOCX until 64 KiB of text are kept, every cell of every sheet of a
//     workbook with its shared strings.
// With --pairs the two sides of each comparison run alternately and the
// median of the pair ratios is printed; bench/documents_ratios.sh runs that.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/spawner.h"
#include "documents/document_reader.h"

namespace {

using kesto::base::Spawner;
using kesto::documents::DocumentReader;

// Runs a program to its end, reading its standard output; returns the bytes read.
size_t runToEnd(Spawner& spawner, const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  kesto::base::SpawnRequest request;
  request.argv = argv;
  request.stdoutFd = fds[1];
  auto pid = spawner.spawn(request);
  ::close(fds[1]);
  if (!pid.ok()) std::abort();
  size_t total = 0;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return total;
}

void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) std::abort();
  for (const auto& [name, data] : entries) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (zip_file_add(archive, name.c_str(), source, 0) < 0) std::abort();
  }
  if (zip_close(archive) != 0) std::abort();
}

// Words of both scripts, drawn at random so the parts compress as real text does.
std::string randomWords(std::mt19937& random, size_t words) {
  static const char* const vocabulary[] = {"销售",    "增长", "季度",   "report", "market", "客户",
                                           "revenue", "分析", "2024",   "数据",   "plan",   "目标",
                                           "region",  "华东", "growth", "成本"};
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    out += vocabulary[random() % std::size(vocabulary)];
    if (random() % 5 == 0) out += std::to_string(random() % 10000);
  }
  return out;
}

struct Files {
  std::string dir;
  std::string pdf;         // 100 pages
  std::string docxText;    // a long text: the extractor stops once it has what it keeps
  std::string docxMarkup;  // much formatting, little text: the whole part is read
  std::string docxDeep;    // a million elements, each inside the one before
  std::string xlsx;        // several sheets and shared strings: every sheet is read
};

const Files& files() {
  static const Files made = [] {
    Files f;
    f.dir = (std::filesystem::temp_directory_path() / "kesto-documents-bench").string();
    std::filesystem::create_directories(f.dir);
    std::mt19937 random(11);

    f.pdf = f.dir + "/hundred-pages.pdf";
    std::vector<std::string> qpdf = {"/usr/bin/qpdf", "--empty", "--pages"};
    for (int i = 0; i < 50; ++i)
      qpdf.push_back(std::string(KESTO_DOCUMENTS_TESTDATA) + "/document.pdf");
    qpdf.insert(qpdf.end(), {"--", f.pdf});
    Spawner spawner;
    runToEnd(spawner, qpdf);

    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    std::string text = head;
    while (text.size() < 7'500'000) {
      text += "<w:p><w:r><w:t>" + randomWords(random, 40) + "</w:t></w:r></w:p>";
    }
    text += "</w:body></w:document>";
    f.docxText = f.dir + "/text.docx";
    writeZip(f.docxText, {{"word/document.xml", text}});

    // Within the 8 MiB that are read of a part, so that both sides read all of it.
    std::string deep = head + "<w:p><w:r><w:t>before</w:t></w:r></w:p>";
    for (int i = 0; i < 1'100'000; ++i) deep += "<a>";
    deep += "<w:p><w:r><w:t>inside</w:t></w:r></w:p>";
    for (int i = 0; i < 1'100'000; ++i) deep += "</a>";
    deep += "</w:body></w:document>";
    f.docxDeep = f.dir + "/deep.docx";
    writeZip(f.docxDeep, {{"word/document.xml", deep}});

    std::string markup = head;
    for (int p = 0; markup.size() < 7'500'000; ++p) {
      markup += "<w:p><w:pPr><w:pStyle w:val=\"Body\"/><w:spacing w:before=\"" +
                std::to_string(random() % 400) + "\" w:after=\"120\"/></w:pPr>";
      for (int r = 0; r < 6; ++r) {
        markup +=
            "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:eastAsia=\"SimSun\"/><w:b/><w:i/>"
            "<w:color w:val=\"1F3864\"/><w:sz w:val=\"" +
            std::to_string(18 + random() % 10) + "\"/></w:rPr><w:t>" +
            (r == 0 && p % 10 == 0 ? randomWords(random, 1) : std::string()) + "</w:t></w:r>";
      }
      markup += "</w:p>";
    }
    markup += "</w:body></w:document>";
    f.docxMarkup = f.dir + "/markup.docx";
    writeZip(f.docxMarkup, {{"word/document.xml", markup}});

    std::string shared =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 20000; ++i) shared += "<si><t>" + randomWords(random, 3) + "</t></si>";
    shared += "</sst>";
    std::vector<std::pair<std::string, std::string>> entries = {{"xl/sharedStrings.xml", shared}};
    for (int s = 1; s <= 4; ++s) {
      std::string sheet =
          "<worksheet "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
      for (int r = 1; sheet.size() < 3'000'000; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        sheet += "<c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
                 std::to_string(random() % 20000) + "</v></c>";
        sheet += "<c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(random() % 100000) +
                 "</v></c>";
        sheet += "<c r=\"C" + std::to_string(r) + "\"><f>B" + std::to_string(r) + "*2</f><v>" +
                 std::to_string(random() % 200000) + "</v></c>";
        sheet += "</row>";
      }
      sheet += "</sheetData></worksheet>";
      entries.push_back({"xl/worksheets/sheet" + std::to_string(s) + ".xml", sheet});
    }
    f.xlsx = f.dir + "/book.xlsx";
    writeZip(f.xlsx, entries);
    return f;
  }();
  return made;
}

std::string helper() { return std::string(KESTO_BIN_DIR) + "/kesto-pdf-text"; }

void BM_PdfKesto(benchmark::State& state) {
  const Files& f = files();
  Spawner spawner;
  DocumentReader reader(spawner, helper());
  for (auto _ : state) {
    auto text = reader.extractPDF(f.pdf);
    if (!text.ok()) state.SkipWithError(text.error().message().c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PdfKesto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfPdftotext(benchmark::State& state) {
  const Files& f = files();
  Spawner spawner;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        runToEnd(spawner, {"/usr/bin/pdftotext", "-enc", "UTF-8", f.pdf, "-"}));
  }
}
BENCHMARK(BM_PdfPdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a reader of a few lines gathers, as the runtime's extractor does:
// the text of "t" elements with a line feed after each paragraph (DOCX), or
// the cells of every sheet, tab-separated, a line feed after each row
// (XLSX). Text past 64 KiB is not kept; a DOCX is read no further once it
// has that much.
constexpr size_t kKeptText = 65536;

std::string_view localName(const char* name) {
  std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

struct Gatherer {
  XML_Parser parser = nullptr;
  bool stopWhenFull = false;
  std::string text;
  // DOCX
  int depth = 0;
  // Shared strings
  std::vector<std::string>* shared = nullptr;
  std::string item;
  bool inItem = false, inText = false;
  // Sheets
  bool inCell = false, inValue = false;
  std::string type, value;

  void keep(std::string_view piece) {
    if (text.size() < kKeptText) text.append(piece.substr(0, kKeptText - text.size()));
    if (stopWhenFull && text.size() >= kKeptText) XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL docxStart(void* data, const XML_Char* name, const XML_Char**) {
  if (localName(name) == "t") ++static_cast<Gatherer*>(data)->depth;
}
void XMLCALL docxEnd(void* data, const XML_Char* name) {
  auto* g = static_cast<Gatherer*>(data);
  const std::string_view n = localName(name);
  if (n == "t" && g->depth > 0) --g->depth;
  if (n == "p") g->keep("\n");
}
void XMLCALL docxText(void* data, const XML_Char* text, int length) {
  auto* g = static_cast<Gatherer*>(data);
  if (g->depth > 0) g->keep(std::string_view(text, static_cast<size_t>(length)));
}

void XMLCALL sharedStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* g = static_cast<Gatherer*>(data);
  const std::string_view n = localName(name);
  if (n == "si") {
    g->item.clear();
    g->inItem = true;
  } else if (n == "t" && g->inItem) {
    g->inText = true;
  }
}
void XMLCALL sharedEnd(void* data, const XML_Char* name) {
  auto* g = static_cast<Gatherer*>(data);
  const std::string_view n = localName(name);
  if (n == "t") {
    g->inText = false;
  } else if (n == "si") {
    g->shared->push_back(g->item);
    g->inItem = false;
  }
}
void XMLCALL sharedText(void* data, const XML_Char* text, int length) {
  auto* g = static_cast<Gatherer*>(data);
  if (g->inText) g->item.append(text, static_cast<size_t>(length));
}

void XMLCALL sheetStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* g = static_cast<Gatherer*>(data);
  const std::string_view n = localName(name);
  if (n == "c") {
    g->type.clear();
    g->value.clear();
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      if (localName(a[0]) == "t") g->type += a[1];
    }
    g->inCell = true;
  } else if ((n == "v" || n == "t") && g->inCell) {
    g->inValue = true;
  }
}
void XMLCALL sheetEnd(void* data, const XML_Char* name) {
  auto* g = static_cast<Gatherer*>(data);
  const std::string_view n = localName(name);
  if (n == "v" || n == "t") {
    g->inValue = false;
  } else if (n == "c") {
    if (!g->text.empty() && g->text.back() != '\n') g->keep("\t");
    const size_t index = g->type == "s" ? std::strtoul(g->value.c_str(), nullptr, 10) : 0;
    g->keep(g->type == "s" && index < g->shared->size() ? (*g->shared)[index] : g->value);
    g->inCell = false;
  } else if (n == "row") {
    g->keep("\n");
  }
}
void XMLCALL sheetText(void* data, const XML_Char* text, int length) {
  auto* g = static_cast<Gatherer*>(data);
  if (g->inValue) g->value.append(text, static_cast<size_t>(length));
}

// Parses one entry with the given handlers into `g`.
void gatherEntry(zip_t* archive, zip_int64_t index, Gatherer& g, XML_StartElementHandler start,
                 XML_EndElementHandler end, XML_CharacterDataHandler chars) {
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) std::abort();
  XML_Parser parser = XML_ParserCreate(nullptr);
  g.parser = parser;
  XML_SetUserData(parser, &g);
  XML_SetElementHandler(parser, start, end);
  XML_SetCharacterDataHandler(parser, chars);
  std::vector<char> buffer(65536);
  zip_int64_t n;
  while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
    if (XML_Parse(parser, buffer.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) break;
  }
  XML_Parse(parser, nullptr, 0, XML_TRUE);
  XML_ParserFree(parser);
  zip_fclose(file);
}

// The DOCX text, or every sheet of a workbook, the plain way.
size_t gatherPlainly(const std::string& path, bool workbook) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) std::abort();
  Gatherer g;
  std::vector<std::string> shared;
  g.shared = &shared;
  if (!workbook) {
    g.stopWhenFull = true;
    gatherEntry(archive, zip_name_locate(archive, "word/document.xml", 0), g, docxStart, docxEnd,
                docxText);
  } else {
    gatherEntry(archive, zip_name_locate(archive, "xl/sharedStrings.xml", 0), g, sharedStart,
                sharedEnd, sharedText);
    static const std::regex sheets("xl/worksheets/sheet[0-9]+\\.xml");
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      if (!std::regex_match(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0), sheets)) {
        continue;
      }
      gatherEntry(archive, i, g, sheetStart, sheetEnd, sheetText);
    }
  }
  zip_discard(archive);
  return g.text.size();
}

void BM_OfficeKesto(benchmark::State& state, const std::string Files::*file, const char* name) {
  const Files& f = files();
  Spawner spawner;
  DocumentReader reader(spawner, helper());
  for (auto _ : state) {
    auto text = reader.extractDocument(f.*file, name);
    if (!text.ok()) state.SkipWithError(text.error().message().c_str());
    benchmark::DoNotOptimize(text);
  }
}

void BM_OfficePlain(benchmark::State& state, const std::string Files::*file, bool workbook) {
  const Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(gatherPlainly(f.*file, workbook));
}

BENCHMARK_CAPTURE(BM_OfficeKesto, docx_text, &Files::docxText, "a.docx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficePlain, docx_text, &Files::docxText, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeKesto, docx_markup, &Files::docxMarkup, "a.docx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficePlain, docx_markup, &Files::docxMarkup, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeKesto, docx_deep, &Files::docxDeep, "a.docx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficePlain, docx_deep, &Files::docxDeep, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeKesto, xlsx, &Files::xlsx, "a.xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficePlain, xlsx, &Files::xlsx, true)->Unit(benchmark::kMillisecond);

// One comparison: our side and the plain one, each a call that does the work once.
struct Pair {
  const char* label;
  std::function<void()> ours;
  std::function<void()> plain;
};

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Runs each pair's sides one after the other, `rounds` times, starting with
// the other side every round, so that a busy machine weighs on both alike;
// prints the medians of both sides and of the ratios of the pairs.
int printPairRatios(int rounds) {
  const Files& f = files();
  Spawner spawner;
  DocumentReader reader(spawner, helper());
  auto extract = [&reader](const std::string& path, const char* name) {
    auto text = reader.extractDocument(path, name);
    if (!text.ok()) std::abort();
    benchmark::DoNotOptimize(text);
  };
  const Pair pairs[] = {
      {"PDF, 100 pages (extractPDF / pdftotext)",
       [&] {
         auto text = reader.extractPDF(f.pdf);
         if (!text.ok()) std::abort();
       },
       [&] {
         runToEnd(spawner, {"/usr/bin/pdftotext", "-enc", "UTF-8", f.pdf, "-"});
       }},
      {"docx_text (extractDocument / libzip + expat)", [&] { extract(f.docxText, "a.docx"); },
       [&] { benchmark::DoNotOptimize(gatherPlainly(f.docxText, false)); }},
      {"docx_markup (extractDocument / libzip + expat)", [&] { extract(f.docxMarkup, "a.docx"); },
       [&] { benchmark::DoNotOptimize(gatherPlainly(f.docxMarkup, false)); }},
      {"docx_deep (extractDocument / libzip + expat)", [&] { extract(f.docxDeep, "a.docx"); },
       [&] { benchmark::DoNotOptimize(gatherPlainly(f.docxDeep, false)); }},
      {"xlsx (extractDocument / libzip + expat)", [&] { extract(f.xlsx, "a.xlsx"); },
       [&] { benchmark::DoNotOptimize(gatherPlainly(f.xlsx, true)); }},
  };
  for (const Pair& p : pairs) {
    p.ours();  // warm the page cache and the allocator
    p.plain();
    std::vector<double> ours, plain, ratios;
    for (int i = 0; i < rounds; ++i) {
      double a, b;
      if (i % 2 == 0) {
        a = secondsOf(p.ours);
        b = secondsOf(p.plain);
      } else {
        b = secondsOf(p.plain);
        a = secondsOf(p.ours);
      }
      ours.push_back(a);
      plain.push_back(b);
      ratios.push_back(a / b);
    }
    std::printf("%-50s %9.2f ms / %9.2f ms   median of %d pair ratios = %.2f\n", p.label,
                median(ours) * 1e3, median(plain) * 1e3, rounds, median(ratios));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--pairs", 7) == 0) {
    const int rounds = argv[1][7] == '=' ? std::atoi(argv[1] + 8) : 21;
    return printPairRatios(rounds > 0 ? rounds : 21);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
