/*
 * Describes a table component that can be added to a page or rendered alone. Cells and attributes
 * go in through setters, while layout and script options are plain public fields to be set before
 * Emit. Cell positions are (row, column) pairs counted from 0, and positions without content take
 * no storage.
 */
#ifndef OPEN_UTIL_W3_HTML_TABLE_H_
#define OPEN_UTIL_W3_HTML_TABLE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "open_util/w3/html_common.h"
#include "open_util/w3/html_page.h"

namespace velantra::w3 {

// A sparse table of cells addressed by (row, column), rendered with a script
// that makes it an interactive (sortable, filterable) table. Cell contents
// are HTML and written unchanged; the caption is escaped.
class HtmlTable : public HtmlPage::HtmlComponent {
 public:
  enum SortOrder : int32_t { kAscending = 0, kDescending = 1 };

  using Cell = std::pair<int32_t, int32_t>;
  // Packs the row into the upper and the column into the lower 32 bits: (1, 2) becomes 4294967298.
  // Going through uint32_t first keeps a negative column from spreading its sign bits over the
  // row.
  struct PairHash {
    size_t operator()(const Cell& c) const {
      return std::hash<uint64_t>()(
          (static_cast<uint64_t>(static_cast<uint32_t>(c.first)) << 32) |
          static_cast<uint32_t>(c.second));
    }
  };
  using CellSet = std::unordered_set<Cell, PairHash>;

  explicit HtmlTable(std::string caption = std::string());

  void SetCell(int row, int col, std::string content);
  void SetCellAttribute(int row, int col, const std::string& name,
                        std::string value);
  void SetRowAttribute(int row, const std::string& name, std::string value);
  void SetColumnAttribute(int col, const std::string& name, std::string value);
  void SetDefaultHeaderRowAttribute(const std::string& name, std::string value);
  void SetDefaultDataRowAttribute(const std::string& name, std::string value);
  void SetSortColumn(int col, SortOrder order);

  void Emit(std::string* out) const override;

  // Returns the attributes EmitCell would write; on a clash the more specific source wins.
  AttrMap MergeAttributesForCell(const Cell& cell) const;
  void UpdateSkipEmitCellSet(const Cell& cell, const AttrMap& attrs,
                             CellSet* skip) const;
  void EmitCell(const Cell& cell, std::string* out, CellSet* skip) const;

  // Rows with an index below this are header rows; 0 is allowed.
  int32_t num_header_rows_ = 1;
  // Row and column counts are raised by SetCell, not by the attribute setters.
  int32_t num_rows_ = 0;
  int32_t num_cols_ = 0;
  int32_t sort_column_ = -1;
  SortOrder sort_order_ = kDescending;
  // Rows per page in the browser; 0 or less turns paging off.
  int32_t display_length_ = 1000;
  bool enable_filter_ = true;
  // Negative means unset. At most one of the two widths may be set, or Emit aborts.
  int32_t width_px_ = -1;
  int32_t width_pct_ = -1;
  std::string caption_;

 private:
  std::unordered_map<Cell, std::string, PairHash> cells_;
  std::unordered_map<Cell, AttrMap, PairHash> cell_attrs_;
  std::unordered_map<int32_t, AttrMap> row_attrs_;
  std::unordered_map<int32_t, AttrMap> col_attrs_;
  AttrMap default_header_row_attrs_;
  AttrMap default_data_row_attrs_;
};

}  // namespace velantra::w3

#endif  // OPEN_UTIL_W3_HTML_TABLE_H_
