/*
 * Builds a diagnostic HTML page from a list of components and renders it into one string. The Add
 * methods wrap their texts in small component classes and queue them; nothing is rendered until
 * Emit, which writes the head (title, styles, scripts) and then lets the components append
 * themselves in the order they were added. Library scripts and styles are copied into the page
 * itself, from a process-wide cache guarded by a mutex. Escaping takes place during rendering and
 * depends on the component: raw texts and text lines go out as given, while titles, banners and
 * text areas are escaped.
 */
#include "open_util/w3/html_page.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/string_util.h"

DEFINE_string(html_page_jquery_js, "/usr/share/javascript/jquery/jquery.min.js",
              "Script file of the jQuery library written into diagnostic "
              "pages. A missing file is skipped.");
DEFINE_string(html_page_datatables_js,
              "/usr/share/javascript/jquery-datatables/jquery.dataTables.min.js",
              "Script file of the DataTables library written into diagnostic "
              "pages. A missing file is skipped.");
DEFINE_string(html_page_datatables_css,
              "/usr/share/javascript/jquery-datatables/css/"
              "jquery.dataTables.min.css",
              "Style sheet of the DataTables library written into diagnostic "
              "pages. A missing file is skipped.");
// Empty by default, which ReadLibrary passes over silently; a path that is set but cannot be
// opened logs a warning.
DEFINE_string(html_page_chartjs_js, "",
              "Script file of the Chart.js library for the chart pages. Empty "
              "or missing: pages are shown without charts.");
DEFINE_string(html_page_visjs_js, "",
              "Script file of the vis.js library for the graph pages. Empty or "
              "missing: pages are shown without graphs.");
DEFINE_string(html_page_visjs_css, "",
              "Style sheet of the vis.js library. Empty or missing: skipped.");

namespace velantra::w3 {

namespace {

// Browser library texts, read from the files the install script places;
// read again only when a path flag changes.
struct LibraryTexts {
  // Cache key: the six path flags joined by newlines, as they were when the texts below were read.
  std::string paths;
  std::string datatables_css;
  std::string visjs_css;
  std::string jquery_js;
  std::string datatables_js;
  std::string chartjs_js;
  std::string visjs_js;
};

// Returns the whole file as one string. An empty path and a file that cannot be opened both give
// an empty string, which AppendStyle and AppendScript turn into no tag at all.
std::string ReadLibrary(const std::string& path) {
  if (path.empty()) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LOG(WARNING) << "Browser library " << path
                 << " not found; pages are written without it";
    return std::string();
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the cached texts, reading the files first if the joined flag values differ from the
// stored key. The key covers paths, not contents: a file that is edited, or installed after a
// failed read, is not noticed while the flags stay the same.
std::shared_ptr<const LibraryTexts> Libraries() {
  static std::mutex mu;
  static std::shared_ptr<const LibraryTexts> libs;
  const std::string paths =
      FLAGS_html_page_datatables_css + "\n" + FLAGS_html_page_visjs_css + "\n" +
      FLAGS_html_page_jquery_js + "\n" + FLAGS_html_page_datatables_js + "\n" +
      FLAGS_html_page_chartjs_js + "\n" + FLAGS_html_page_visjs_js;
  // Held during the file reads too, so threads that render their first pages together wait for one
  // read instead of repeating it.
  std::lock_guard<std::mutex> lock(mu);
  // The key is compared as a whole, so changing one flag reads the six files again.
  if (!libs || libs->paths != paths) {
    auto l = std::make_shared<LibraryTexts>();
    l->paths = paths;
    l->datatables_css = ReadLibrary(FLAGS_html_page_datatables_css);
    l->visjs_css = ReadLibrary(FLAGS_html_page_visjs_css);
    l->jquery_js = ReadLibrary(FLAGS_html_page_jquery_js);
    l->datatables_js = ReadLibrary(FLAGS_html_page_datatables_js);
    l->chartjs_js = ReadLibrary(FLAGS_html_page_chartjs_js);
    l->visjs_js = ReadLibrary(FLAGS_html_page_visjs_js);
    // Published once it is complete. A page still rendering from the previous set shares its
    // ownership, so those texts live until that page is done.
    libs = std::move(l);
  }
  return libs;
}

// EscapeString reports false and appends nothing when there is nothing to escape, so the plain
// text must be appended here or it would be lost. For example "a<b" arrives as a&lt;b through
// EscapeString, and "ab" through the append.
void AppendEscaped(const std::string& text, std::string* out) {
  if (!HtmlCommon::EscapeString(text, out)) out->append(text);
}

// Holds ready HTML, which Emit copies without escaping.
class RawComponent : public HtmlPage::HtmlComponent {
 public:
  explicit RawComponent(std::string text) : text_(std::move(text)) {}
  void Emit(std::string* out) const override {
    CHECK(out);
    out->append(text_);
  }

 private:
  std::string text_;
};

// Like RawComponent, the text is taken as HTML; a line break tag follows it.
class LineBreakComponent : public HtmlPage::HtmlComponent {
 public:
  explicit LineBreakComponent(std::string text) : text_(std::move(text)) {}
  void Emit(std::string* out) const override {
    CHECK(out);
    out->append(text_);
    out->append("<br>");
  }

 private:
  std::string text_;
};

// The text is escaped, so a closing textarea tag inside it shows as text and does not end the
// element. Emit adds one blank on either side of the text: "a<b" with 2 rows and 3 columns becomes
// <textarea rows=2 cols=3> a&lt;b </textarea>.
class TextAreaComponent : public HtmlPage::HtmlComponent {
 public:
  TextAreaComponent(std::string text, int rows, int cols)
      : text_(std::move(text)), rows_(rows), cols_(cols) {}
  void Emit(std::string* out) const override {
    CHECK(out);
    StringPrintf(out, "<textarea rows=%d cols=%d> ", rows_, cols_);
    AppendEscaped(text_, out);
    out->append(" </textarea>");
  }

 private:
  std::string text_;
  int32_t rows_;
  int32_t cols_;
};

// Writes the title in a coloured table and, if there is a subtitle, a second table below it. The
// three texts are escaped, the id because it stands inside double quotes.
class HtmlBanner : public HtmlPage::HtmlComponent {
 public:
  HtmlBanner(std::string title, std::string subtitle, std::string element_id)
      : title_(std::move(title)),
        subtitle_(std::move(subtitle)),
        element_id_(std::move(element_id)) {}
  void Emit(std::string* out) const override {
    CHECK(out);
    // The blank after the tag name stays when there is no id, giving "<p >", which the page test
    // compares literally.
    out->append("<p ");
    if (!element_id_.empty()) {
      out->append("id=\"");
      AppendEscaped(element_id_, out);
      out->append("\"");
    }
    out->append(">\n");
    out->append(
        "<table text=\"black\" bgcolor=\"#aabbff\" width=\"100%\" "
        "align=\"center\">\n");
    out->append("<tr align=\"center\">\n<td><font size=\"+3\">");
    AppendEscaped(title_, out);
    out->append("</font></td>\n</tr>\n</table> </p>\n");
    if (!subtitle_.empty()) {
      out->append("<p><table text=\"black\" width=\"100%\" align=\"center\">\n");
      out->append("<tr align=\"center\">\n<td><b><font size=\"+1\">");
      AppendEscaped(subtitle_, out);
      out->append("</font></b></td></tr>\n</table></p>\n");
    }
  }

 private:
  std::string title_;
  std::string subtitle_;
  std::string element_id_;
};

// Writes a text field, a button and an empty link. The target is a prefix: on a click the script
// appends the URI-encoded field value to the link's address and then follows the link. With the
// target /x?id= and the input "a b" the browser opens /x?id=a%20b.
class SingleInputForm : public HtmlPage::HtmlComponent {
 public:
  SingleInputForm(std::string label, std::string input_id, std::string target)
      : label_(std::move(label)),
        input_id_(std::move(input_id)),
        target_(std::move(target)) {}
  void Emit(std::string* out) const override {
    CHECK(out);
    const std::string label = HtmlCommon::EscapeString(label_);
    const std::string id = HtmlCommon::EscapeString(input_id_);
    const std::string target = HtmlCommon::EscapeString(target_);
    StringPrintf(
        out,
        "<label>%s</label><input type=\"text\" id=%s><button "
        "onClick=\"(function(){folderId=encodeURIComponent(document."
        "getElementById('%s').value);url=document.getElementById('o365zanchor')"
        ".href;document.getElementById('o365zanchor').href=url+folderId;"
        "document.getElementById('o365zanchor').click();})()\">Submit</"
        "button><a id='o365zanchor' href=%s></a>",
        label.c_str(), id.c_str(), id.c_str(), target.c_str());
  }

 private:
  std::string label_;
  std::string input_id_;
  std::string target_;
};

// Wraps the text in a style tag, unescaped because it is CSS; empty text writes nothing.
void AppendStyle(const std::string& text, std::string* out) {
  if (text.empty()) return;
  out->append("<style type='text/css'>");
  out->append(text);
  out->append("</style>\n");
}

// Script counterpart of AppendStyle. The page test searches for this opening tag to prove that no
// library was written.
void AppendScript(const std::string& text, std::string* out) {
  if (text.empty()) return;
  out->append("<script type='text/javascript'>\n");
  out->append(text);
  out->append("</script>\n");
}

}  // namespace

HtmlPage::HtmlPage(std::string title) : title_(std::move(title)) {}

// The page shares ownership, and the component is rendered at Emit, so changes the caller makes to
// it before then still show. The pointer must not be null, because Emit calls through it without a
// test.
void HtmlPage::AddComponent(std::shared_ptr<const HtmlComponent> component) {
  components_.push_back(std::move(component));
}

void HtmlPage::AddRawComponent(std::string text) {
  AddComponent(std::make_shared<RawComponent>(std::move(text)));
}

void HtmlPage::AddTextLine(std::string text) {
  AddComponent(std::make_shared<LineBreakComponent>(std::move(text)));
}

void HtmlPage::AddTextArea(std::string text, int rows, int cols) {
  AddComponent(std::make_shared<TextAreaComponent>(std::move(text), rows, cols));
}

// The element id comes before the subtitle here but after it in HtmlBanner. All three are strings,
// so the compiler does not notice a swap.
void HtmlPage::AddBanner(std::string title, std::string element_id,
                         std::string subtitle) {
  AddComponent(std::make_shared<HtmlBanner>(std::move(title), std::move(subtitle),
                                            std::move(element_id)));
}

void HtmlPage::AddSingleInputForm(std::string label, std::string input_element_id,
                                  std::string target_prefix) {
  AddComponent(std::make_shared<SingleInputForm>(
      std::move(label), std::move(input_element_id), std::move(target_prefix)));
}

void HtmlPage::AddCustomCss(std::string css) { custom_css_.push_back(std::move(css)); }

// Sets an attribute of the body tag. A second call with the same name replaces the value, and
// "onload" and "OnLoad" count as the same name.
void HtmlPage::SetAttribute(const std::string& name, std::string value) {
  body_attrs_[name] = std::move(value);
}

std::string HtmlPage::ToString() const {
  std::string out;
  Emit(&out);
  return out;
}

// Appends to *out without clearing it; a null out aborts. The page is not changed, so it can be
// rendered again or extended afterwards.
void HtmlPage::Emit(std::string* out) const {
  CHECK(out);
  out->append("<html>\n<head>\n<title>");
  AppendEscaped(title_, out);
  out->append("</title><meta http-equiv=\"Content-Type\" ");
  out->append("content=\"text/html; charset=UTF-8\">\n");
  // With both switches off the library cache is not touched, so a bare page reads no files and
  // logs no warnings.
  if (include_styles_ || include_scripts_) {
    // This pointer keeps the texts alive while they are copied, even if another thread replaces
    // the cache meanwhile.
    const auto libs_ptr = Libraries();
    const LibraryTexts& libs = *libs_ptr;
    if (include_styles_) {
      AppendStyle(libs.datatables_css, out);
      AppendStyle(libs.visjs_css, out);
      // Written even when there is no vis.js style sheet.
      out->append(
          "<style type=\"text/css\">#commonGraph {width: 100%;height: "
          "90%;border: 1px solid lightgray;}</style>\n");
    }
    // Custom styles follow the library styles so that, at equal specificity, their rules win.
    for (const auto& css : custom_css_) AppendStyle(css, out);
    if (include_scripts_) {
      // jQuery must come first: DataTables registers itself as a jQuery plugin when its script
      // runs.
      AppendScript(libs.jquery_js, out);
      AppendScript(libs.datatables_js, out);
      AppendScript(libs.chartjs_js, out);
      AppendScript(libs.visjs_js, out);
    }
  } else {
    for (const auto& css : custom_css_) AppendStyle(css, out);
  }
  out->append("</head>\n<body ");
  HtmlCommon::AttrMapToString(body_attrs_, out);
  out->append(">\n");
  for (const auto& component : components_) component->Emit(out);
  out->append("</body>\n</html>\n");
}

}  // namespace velantra::w3
