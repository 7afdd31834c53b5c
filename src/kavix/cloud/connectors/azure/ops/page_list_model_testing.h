/*
 * Parses a page-list reply into a complete libxml2 tree and then walks it. ModelParsePageList
 * checks the document and its root, then has ModelReadRanges go over the root's children twice,
 * once for each kind of range, with ModelToInt64 converting each bound. The outcome separates
 * input that is refused as XML from a tree with the wrong content. Ranges appended before a bad
 * one stay in the result.
 */
#pragma once

// The page-list reply read the slow way, as a whole tree walked afterwards:
// the model the streaming reader of GetPageRangesOp is checked against.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"

namespace velantra::kavix::cloud::azure::testing {

// The whole text has to be one decimal number: "12 " leaves ptr short of end, while "+12", an
// empty text and a value beyond 64 bits set ec.
inline bool ModelToInt64(const xmlChar* text, int64_t* out) {
  if (text == nullptr) return false;
  const char* s = reinterpret_cast<const char*>(text);
  const char* end = s + strlen(s);
  auto [ptr, ec] = std::from_chars(s, end, *out);
  return ec == std::errc() && ptr == end && ptr != s;
}

inline bool ModelReadRanges(xmlNodePtr root, const char* element,
                            std::vector<std::pair<int64_t, int64_t>>* out) {
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST element) != 0) continue;
    int starts = 0, ends = 0;
    int64_t start = 0, end = 0;
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const bool is_start = xmlStrcmp(c->name, BAD_CAST "Start") == 0;
      const bool is_end = xmlStrcmp(c->name, BAD_CAST "End") == 0;
      if (!is_start && !is_end) continue;
      xmlChar* text = xmlNodeGetContent(c);
      const bool ok = ModelToInt64(text, is_start ? &start : &end);
      // xmlNodeGetContent hands over an allocated copy, so it is freed before the early return.
      xmlFree(text);
      if (!ok) return false;
      (is_start ? starts : ends) += 1;
    }
    // Both bounds are inclusive of equality: 512 to 512 passes, 512 to 511 does not, nor does a
    // repeated Start.
    if (starts != 1 || ends != 1 || start < 0 || end < start) return false;
    out->emplace_back(start, end);
  }
  return true;
}

inline GetPageRangesOp::Parse ModelParsePageList(
    const std::string& body, AzureConnectorInterface::GetPageRangesResult* result) {
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "noname.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_HUGE);
  if (doc == nullptr) return GetPageRangesOp::Parse::kNotXml;
  GetPageRangesOp::Parse outcome = GetPageRangesOp::Parse::kRead;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // A DOCTYPE makes the reply kNotXml even when it is well formed.
  if (doc->intSubset != nullptr) {
    outcome = GetPageRangesOp::Parse::kNotXml;
  } else if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "PageList") != 0) {
    outcome = GetPageRangesOp::Parse::kBadRanges;
  } else if (!ModelReadRanges(root, "PageRange", &result->page_ranges) ||
             !ModelReadRanges(root, "ClearRange", &result->clear_ranges)) {
    outcome = GetPageRangesOp::Parse::kBadRanges;
  }
  xmlFreeDoc(doc);
  return outcome;
}

}  // namespace velantra::kavix::cloud::azure::testing
