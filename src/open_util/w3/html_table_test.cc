/*
 * Checks the rendered text of tables and pages, partly by exact comparison and partly by searching
 * for fragments. Table tests go through Body where the layout matters, because the table id
 * changes from one rendering to the next. Page tests either switch the libraries off or look for
 * parts that do not depend on installed files; the last one points the path flags at files that do
 * not exist.
 */
#include "open_util/w3/html_table.h"

#include <gtest/gtest.h>

#include <gflags/gflags.h>

#include "open_util/w3/html_page.h"

// These flags are defined in html_page.cc; declaring them lets the last test change them.
DECLARE_string(html_page_jquery_js);
DECLARE_string(html_page_datatables_js);

namespace velantra::w3 {
namespace {

// The rendered table without its script and randomly numbered start tag.
std::string Body(const HtmlTable& table) {
  const std::string text = table.ToString();
  const size_t start = text.find("cellspacing=0 border=0>\n");
  if (start == std::string::npos) return text;
  // 24 is the length of the marker including its newline. The cut drops the script and the start
  // tag, both of which hold the id; a caption would remain, since it follows the marker.
  return text.substr(start + 24);
}

// A caption does not count as a row, so num_rows_ is still 0 and Emit returns at once.
TEST(HtmlTable, EmptyTableRendersNothing) {
  HtmlTable table("caption");
  EXPECT_EQ(table.ToString(), "");
}

TEST(HtmlTable, HeaderOnlyAndHeaderlessLayouts) {
  HtmlTable header_only;
  // Row 0 is a header row by default, so there is no data row and the header is closed after the
  // loop.
  header_only.SetCell(0, 0, "h");
  EXPECT_EQ(Body(header_only),
            "<thead><tr>\n<th >h</th>\n</tr>\n</thead><tbody>\n</tbody> </table>\n");

  HtmlTable no_header;
  no_header.num_header_rows_ = 0;
  // Content in column 1 makes two columns: the header gets two blank cells, and the unset cell (0,
  // 0) becomes an empty td.
  no_header.SetCell(0, 1, "d");
  EXPECT_EQ(Body(no_header),
            "<thead><tr>\n<th> </th>\n<th> </th>\n</tr>\n</thead> <tbody>\n"
            "<tr>\n<td></td>\n<td >d</td>\n</tr>\n</tbody> </table>\n");
}

TEST(HtmlTable, SparseCellsAttributesAndSpans) {
  HtmlTable table;
  table.SetCell(5, 2, "x");
  EXPECT_EQ(table.num_rows_, 6);
  EXPECT_EQ(table.num_cols_, 3);

  HtmlTable t;
  t.SetCell(0, 0, "H");
  t.SetCell(1, 0, "a");
  t.SetCell(1, 1, "b");
  t.SetCell(1, 2, "c");
  // Cell and row both set class, so the cell must win; the column's style meets no rival and is
  // kept.
  t.SetCellAttribute(1, 0, "class", "a");
  t.SetRowAttribute(1, "class", "b");
  t.SetColumnAttribute(0, "style", "c");
  AttrMap merged = t.MergeAttributesForCell({1, 0});
  EXPECT_EQ(merged["class"], "a");
  EXPECT_EQ(merged["style"], "c");

  // The span starts at column 0 and covers columns 1 and 2, so b and c must vanish although they
  // have content.
  t.SetCellAttribute(1, 0, "colspan", "3");
  const std::string body = Body(t);
  EXPECT_EQ(body.find(">b</td>"), std::string::npos);
  EXPECT_EQ(body.find(">c</td>"), std::string::npos);

  // A colspan that is no number changes nothing; on an empty cell it is moot.
  t.SetCellAttribute(1, 0, "colspan", "x");
  // Column 2 exists because of cell (1, 2), but (0, 2) has no content, so its attributes are not
  // read.
  t.SetCellAttribute(0, 2, "colspan", "5");
  const std::string body2 = Body(t);
  EXPECT_NE(body2.find(">b</td>"), std::string::npos);
  EXPECT_NE(body2.find(">c</td>"), std::string::npos);
}

TEST(HtmlTable, ScriptOptionsAndEscapedCaption) {
  HtmlTable t("<b>");
  t.SetCell(0, 0, "h");
  t.SetSortColumn(2, HtmlTable::kAscending);
  // Zero switches paging off, which is why 'bPaginate': false is expected below.
  t.display_length_ = 0;
  t.enable_filter_ = false;
  const std::string text = t.ToString();
  EXPECT_NE(text.find("'aaSorting': [[ 2, 'asc' ]],\n"), std::string::npos);
  EXPECT_NE(text.find("'bFilter': false,\n"), std::string::npos);
  EXPECT_NE(text.find("'bPaginate': false,\n"), std::string::npos);
  EXPECT_NE(text.find("<caption><b>&lt;b&gt;</b></caption>"), std::string::npos);

  // A table with default settings: sorting is off and pages hold 1000 rows.
  HtmlTable d;
  d.SetCell(0, 0, "h");
  const std::string dt = d.ToString();
  EXPECT_NE(dt.find("'bSort': false,\n"), std::string::npos);
  EXPECT_NE(dt.find("'iDisplayLength': 1000,"), std::string::npos);
}

// With both switches off the output depends on no file, so the whole page can be compared. It also
// shows that custom CSS survives the switches, and that raw text stays as it is while the title
// and the text area are escaped.
TEST(HtmlPage, BareLayoutAndEscapedTexts) {
  HtmlPage page("T<1>");
  page.set_include_scripts(false);
  page.set_include_styles(false);
  page.AddCustomCss("p{}");
  page.AddText("<i>raw</i>");
  page.AddTextLine("line");
  page.AddTextArea("a<b", 2, 3);
  EXPECT_EQ(page.ToString(),
            "<html>\n<head>\n<title>T&lt;1&gt;</title><meta "
            "http-equiv=\"Content-Type\" content=\"text/html; "
            "charset=UTF-8\">\n<style type='text/css'>p{}</style>\n</head>\n"
            "<body >\n<i>raw</i>line<br><textarea rows=2 cols=3> a&lt;b "
            "</textarea></body>\n</html>\n");
}

// The libraries stay on here, so the checks look for fragments that are present whether or not the
// files are installed. The first banner covers empty id and subtitle, the second has both.
TEST(HtmlPage, BannerAndLibraries) {
  HtmlPage page("p");
  page.AddBanner("Helpz", "", "");
  page.AddBanner("B", "bid", "sub");
  const std::string text = page.ToString();
  EXPECT_NE(text.find("<p >\n<table text=\"black\" bgcolor=\"#aabbff\" "
                      "width=\"100%\" align=\"center\">\n<tr "
                      "align=\"center\">\n<td><font size=\"+3\">Helpz</font>"),
            std::string::npos);
  EXPECT_NE(text.find("<p id=\"bid\">"), std::string::npos);
  EXPECT_NE(text.find("<font size=\"+1\">sub</font>"), std::string::npos);
  EXPECT_NE(text.find("#commonGraph"), std::string::npos);
}

// The Chart.js and vis.js paths are empty by default, so redirecting the other two scripts is
// enough to leave the page without a library script tag.
TEST(HtmlPage, MissingLibraryFilesAreLeftOut) {
  // Flags are shared by the whole process; the old values are put back at the end so that other
  // tests see the usual paths. EXPECT checks do not leave the function, so a failed one does not
  // prevent this.
  const std::string saved = FLAGS_html_page_jquery_js;
  const std::string saved_datatables = FLAGS_html_page_datatables_js;
  FLAGS_html_page_jquery_js = "/nonexistent/jquery.js";
  FLAGS_html_page_datatables_js = "/nonexistent/datatables.js";
  HtmlPage page("p");
  page.AddText("body text");
  // The changed paths no longer match the cache key, so the files are looked up again even if an
  // earlier test filled the cache.
  const std::string text = page.ToString();
  EXPECT_EQ(text.find("<script type='text/javascript'>"), std::string::npos);
  EXPECT_NE(text.find("body text"), std::string::npos);
  FLAGS_html_page_jquery_js = saved;
  FLAGS_html_page_datatables_js = saved_datatables;
}

}  // namespace
}  // namespace velantra::w3
