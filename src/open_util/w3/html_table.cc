/*
 * Renders a sparse grid of cells as an HTML table, preceded by a script that hands the table to
 * the DataTables plugin. Setters fill maps keyed by row, column or cell; Emit walks the grid row
 * by row, merges the attributes that apply to a cell and leaves out cells covered by an earlier
 * span. The set of covered cells belongs to one Emit call and is passed along to the helpers, so
 * the table itself is not changed. The script needs jQuery and DataTables to be loaded by the page
 * around it.
 */
#include "open_util/w3/html_table.h"

#include <atomic>
#include <charconv>

#include <glog/logging.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/string_util.h"

namespace velantra::w3 {

namespace {

// Two tables of one page must not share an id, even when drawn in the same
// instant: the seed also takes a per-process count.
uint64_t NewTableId() {
  static std::atomic<uint32_t> count{0};
  // Multiplying by an odd number modulo 2^32 maps different counts to different values, so two
  // calls with the same time seed still get different seeds. The first call mixes in 0, the second
  // 2654435761.
  const uint32_t mix = count.fetch_add(1) * 2654435761u;
  ACMRandom random(static_cast<int32_t>(
      static_cast<uint32_t>(ACMRandom::HostnamePidTimeSeed()) ^ mix));
  return static_cast<uint64_t>(random.Next64());
}

// Accepts a decimal integer that fills the whole text: "3" passes, while "x", "3 ", "+3", an empty
// text and a value beyond 32 bits fail. *span counts only when true is returned.
bool ParseSpan(const std::string& text, int32_t* span) {
  const char* b = text.data();
  const char* e = b + text.size();
  auto [ptr, ec] = std::from_chars(b, e, *span, 10);
  return ec == std::errc() && ptr == e && !text.empty();
}

}  // namespace

HtmlTable::HtmlTable(std::string caption) : caption_(std::move(caption)) {}

// Replaces earlier content of the cell and grows the table to include it. Indices start at 0, so
// one cell at (5, 2) makes 6 rows and 3 columns.
void HtmlTable::SetCell(int row, int col, std::string content) {
  cells_[{row, col}] = std::move(content);
  if (row + 1 > num_rows_) num_rows_ = row + 1;
  if (col + 1 > num_cols_) num_cols_ = col + 1;
}

// Attributes do not grow the table, and those of a cell without content are not written.
void HtmlTable::SetCellAttribute(int row, int col, const std::string& name,
                                 std::string value) {
  cell_attrs_[{row, col}][name] = std::move(value);
}

void HtmlTable::SetRowAttribute(int row, const std::string& name,
                                std::string value) {
  row_attrs_[row][name] = std::move(value);
}

void HtmlTable::SetColumnAttribute(int col, const std::string& name,
                                   std::string value) {
  col_attrs_[col][name] = std::move(value);
}

void HtmlTable::SetDefaultHeaderRowAttribute(const std::string& name,
                                             std::string value) {
  default_header_row_attrs_[name] = std::move(value);
}

void HtmlTable::SetDefaultDataRowAttribute(const std::string& name,
                                           std::string value) {
  default_data_row_attrs_[name] = std::move(value);
}

// A negative col turns sorting off, which is also the initial state.
void HtmlTable::SetSortColumn(int col, SortOrder order) {
  sort_column_ = col;
  sort_order_ = order;
}

void HtmlTable::Emit(std::string* out) const {
  CHECK(out);
  // Without a SetCell call there is no output, not even the caption or the script.
  if (num_rows_ == 0) return;
  // Drawn anew for each rendering that gets here, so two renderings of one table differ in their
  // ids. The script selector and the table tag below must use the same value.
  const unsigned long id = NewTableId();  // NOLINT(runtime/int)

  // The script stands before the table it refers to; the ready callback delays it until the
  // browser has built the document.
  out->append("<script> $(document).ready(function() {");
  StringPrintf(out, "$('#%lu').dataTable( {", id);
  if (sort_column_ < 0) {
    out->append("'bSort': false,\n");
  } else {
    StringPrintf(out, "'aaSorting': [[ %u, '%s' ]],\n",
                 static_cast<unsigned>(sort_column_),
                 sort_order_ == kAscending ? "asc" : "desc");
  }
  if (!enable_filter_) out->append("'bFilter': false,\n");
  if (display_length_ <= 0) {
    out->append(
        "'bPaginate': false,\n'bLengthChange': false,\n'showNEntries': "
        "false,\n'bInfo': false,\n}); });\n");
  } else {
    // The configured length is offered first in the menu, labels itself and is the starting
    // choice. 1000 gives [[1000, 10, 25, 50, -1], [1000, 10, 25, 50, 'All']], where -1 stands for
    // showing all rows.
    const unsigned len = display_length_;
    StringPrintf(out,
                 "'aLengthMenu': [[%u, 10, 25, 50, -1], [%u, 10, 25, 50, "
                 "'All']],\n'iDisplayLength': %u,\n}); });\n",
                 len, len, len);
  }
  out->append("</script>\n");

  std::string width;
  // A width of 0 or more counts as set. Setting both widths aborts, as does a percentage above
  // 100.
  if (width_px_ >= 0) {
    CHECK_LT(width_pct_, 0) << "Only one of width_px or width_pct should be specified!";
    width = StringPrintf("width=%dpx", width_px_);
  } else if (width_pct_ >= 0) {
    CHECK_LE(width_pct_, 100);
    width = StringPrintf("width=%d%%", width_pct_);
  }
  StringPrintf(out, "<table id='%lu' %s cellpadding=0 cellspacing=0 border=0>\n",
               id, width.c_str());
  if (!caption_.empty()) {
    out->append("<caption><b>");
    if (!HtmlCommon::EscapeString(caption_, out)) out->append(caption_);
    out->append("</b></caption>");
  }
  out->append("<thead>");
  // DataTables takes its columns from the header, so a table without header rows gets a row of
  // blank header cells.
  if (num_header_rows_ == 0) {
    out->append("<tr>\n");
    for (int c = 0; c < num_cols_; ++c) out->append("<th> </th>\n");
    out->append("</tr>\n");
  }
  // Works because cells are visited left to right and top to bottom: a spanning cell comes before
  // the cells it covers.
  CellSet skip;
  bool body_open = false;
  for (int r = 0; r < num_rows_; ++r) {
    if (r == num_header_rows_) {
      out->append("</thead> <tbody>\n");
      body_open = true;
    }
    out->append("<tr>\n");
    for (int c = 0; c < num_cols_; ++c) EmitCell({r, c}, out, &skip);
    out->append("</tr>\n");
  }
  // Reached when the table has no data rows, so the loop did not close the header.
  if (!body_open) out->append("</thead><tbody>\n");
  out->append("</tbody> </table>\n");
}

// emplace keeps the first value for a name, so the order of the calls is the precedence: cell,
// row, column, then the default for header or data rows. With class "a" on the cell and "b" on its
// row the result is "a".
AttrMap HtmlTable::MergeAttributesForCell(const Cell& cell) const {
  AttrMap merged;
  auto add = [&merged](const AttrMap& attrs) {
    for (const auto& [k, v] : attrs) merged.emplace(k, v);
  };
  if (auto it = cell_attrs_.find(cell); it != cell_attrs_.end()) add(it->second);
  if (auto it = row_attrs_.find(cell.first); it != row_attrs_.end()) add(it->second);
  if (auto it = col_attrs_.find(cell.second); it != col_attrs_.end()) add(it->second);
  add(cell.first < num_header_rows_ ? default_header_row_attrs_
                                    : default_data_row_attrs_);
  return merged;
}

// Records the cells a span covers. Colspan 3 at (1, 0) marks (1, 1) and (1, 2); rowspan marks
// cells below in the same column. A span of 1 or less marks nothing, and one that is not a number
// is logged and marks nothing.
void HtmlTable::UpdateSkipEmitCellSet(const Cell& cell, const AttrMap& attrs,
                                      CellSet* skip) const {
  if (auto it = attrs.find("colspan"); it != attrs.end()) {
    int32_t span = 0;
    if (ParseSpan(it->second, &span)) {
      for (int32_t i = 1; i < span; ++i) skip->insert({cell.first, cell.second + i});
    } else {
      LOG(WARNING) << "Incorrect colspan: " << it->second << ". Ignoring...";
    }
  }
  if (auto it = attrs.find("rowspan"); it != attrs.end()) {
    int32_t span = 0;
    if (ParseSpan(it->second, &span)) {
      for (int32_t i = 1; i < span; ++i) skip->insert({cell.first + i, cell.second});
    } else {
      LOG(WARNING) << "Incorrect rowspan: " << it->second << ". Ignoring...";
    }
  }
}

void HtmlTable::EmitCell(const Cell& cell, std::string* out,
                         CellSet* skip) const {
  // Covered cells are dropped even if they have content; writing them would push the rest of the
  // row to the right.
  if (skip->count(cell)) return;
  const bool header = cell.first < num_header_rows_;
  auto it = cells_.find(cell);
  if (it == cells_.end()) {
    // The placeholder keeps later cells in their columns. Returning here also means that a span
    // set on an empty cell has no effect.
    out->append(header ? "<th></th>\n" : "<td></td>\n");
    return;
  }
  const AttrMap attrs = MergeAttributesForCell(cell);
  UpdateSkipEmitCellSet(cell, attrs, skip);
  const std::string attr_text = HtmlCommon::AttrMapToString(attrs);
  out->append(header ? "<th " : "<td ");
  out->append(attr_text);
  out->append(">");
  out->append(it->second);
  out->append(header ? "</th>\n" : "</td>\n");
}

}  // namespace velantra::w3
