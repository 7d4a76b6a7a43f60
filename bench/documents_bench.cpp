// Document text extraction against plain tools on the same files:
//   PDF (100 pages): DocumentReader::extractPDF, which runs kesto-pdf-text,
//     against running pdftotext;
//   DOCX and XLSX (a few MB): extractDocument against reading the same XML
//     parts with libzip and a bare expat pass.
// The ratio of each pair is the figure; bench/documents_ratios.sh prints them.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/spawner.h"
#include "server/documents/document_reader.h"

namespace {

using kesto::base::Spawner;
using kesto::server::DocumentReader;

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

void XMLCALL ignoreStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ignoreEnd(void*, const XML_Char*) {}
void XMLCALL ignoreText(void*, const XML_Char*, int) {}

// Reads the entries whose names match, each parsed by expat with no handlers,
// or with handlers that do nothing: expat collects names and attributes only
// for a handler, so the second is the least any reader of elements pays.
size_t unzipAndParse(const std::string& path, const std::regex& parts, bool handlers) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) std::abort();
  size_t total = 0;
  std::vector<char> buffer(65536);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (!std::regex_match(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0), parts)) continue;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (handlers) {
      XML_SetElementHandler(parser, ignoreStart, ignoreEnd);
      XML_SetCharacterDataHandler(parser, ignoreText);
    }
    zip_int64_t n;
    while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
      total += static_cast<size_t>(n);
      if (XML_Parse(parser, buffer.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK)
        std::abort();
    }
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    XML_ParserFree(parser);
    zip_fclose(file);
  }
  zip_discard(archive);
  return total;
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

void BM_OfficeUnzipXml(benchmark::State& state, const std::string Files::*file, const char* parts) {
  const Files& f = files();
  const std::regex pattern(parts);
  for (auto _ : state) benchmark::DoNotOptimize(unzipAndParse(f.*file, pattern, false));
}

void BM_OfficeUnzipXmlHandlers(benchmark::State& state, const std::string Files::*file,
                               const char* parts) {
  const Files& f = files();
  const std::regex pattern(parts);
  for (auto _ : state) benchmark::DoNotOptimize(unzipAndParse(f.*file, pattern, true));
}

BENCHMARK_CAPTURE(BM_OfficeKesto, docx_text, &Files::docxText, "a.docx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeUnzipXml, docx_text, &Files::docxText, "word/document\\.xml")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeKesto, docx_markup, &Files::docxMarkup, "a.docx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeUnzipXml, docx_markup, &Files::docxMarkup, "word/document\\.xml")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeKesto, xlsx, &Files::xlsx, "a.xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeUnzipXml, xlsx, &Files::xlsx,
                  "xl/(sharedStrings|worksheets/sheet[0-9]+)\\.xml")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_OfficeUnzipXmlHandlers, docx_text, &Files::docxText, "word/document\\.xml")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeUnzipXmlHandlers, docx_markup, &Files::docxMarkup, "word/document\\.xml")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeUnzipXmlHandlers, xlsx, &Files::xlsx,
                  "xl/(sharedStrings|worksheets/sheet[0-9]+)\\.xml")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
