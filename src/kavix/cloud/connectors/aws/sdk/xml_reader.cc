/*
 * Parses a reply into a libxml2 tree and walks its elements through handles that hold a raw node
 * pointer. Parsing either hands the tree to the document or leaves an error text there. Navigation
 * passes over text and comment nodes, and a null handle gives an empty string or another null
 * handle, so lookups chain without checks. The handles own nothing, so the document must outlive
 * them.
 */
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"
#include "util/misc/xml_library.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>

namespace Aws::Utils::Xml {
namespace {

bool NameIs(const xmlNode* n, const std::string& name) {
  return n->name != nullptr &&
         name == reinterpret_cast<const char*>(n->name);
}

// The search starts at n itself, so callers pass the first candidate: the head of the child list,
// or the following sibling. A null name accepts any element.
xmlNode* NextElement(xmlNode* n, const std::string* name) {
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && (name == nullptr || NameIs(n, *name))) {
      return n;
    }
  }
  return nullptr;
}

}  // namespace

std::string XmlNode::GetName() const {
  return node_ == nullptr || node_->name == nullptr
             ? ""
             : reinterpret_cast<const char*>(node_->name);
}

std::string XmlNode::GetText() const {
  if (node_ == nullptr) return "";
  // libxml2 returns an allocated copy, which must go back through xmlFree once the string has its
  // own.
  xmlChar* text = xmlNodeGetContent(node_);
  if (text == nullptr) return "";
  std::string out(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

XmlNode XmlNode::FirstChild() const {
  return XmlNode(node_ == nullptr ? nullptr : NextElement(node_->children, nullptr));
}

XmlNode XmlNode::FirstChild(const std::string& name) const {
  return XmlNode(node_ == nullptr ? nullptr : NextElement(node_->children, &name));
}

XmlNode XmlNode::NextNode() const {
  return XmlNode(node_ == nullptr ? nullptr : NextElement(node_->next, nullptr));
}

XmlNode XmlNode::NextNode(const std::string& name) const {
  return XmlNode(node_ == nullptr ? nullptr : NextElement(node_->next, &name));
}

std::vector<XmlNode> XmlNode::Children(const std::string& name) const {
  std::vector<XmlNode> out;
  // Each step resumes after the previous match, so the sibling list is walked once.
  for (XmlNode n = FirstChild(name); !n.IsNull(); n = n.NextNode(name)) {
    out.push_back(n);
  }
  return out;
}

std::string XmlNode::ChildText(const std::string& name) const {
  return FirstChild(name).GetText();
}

void XmlDocument::Free::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

XmlDocument XmlDocument::CreateFromXmlString(const std::string& text) {
  XmlDocument d;
  if (text.empty()) {
    d.error_ = "empty XML reply";
    return d;
  }
  // The parser takes the length as an int, so a larger size would be narrowed in the cast below.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    d.error_ = "XML reply too large";
    return d;
  }
  ::velantra::util::misc::XmlLibraryReady();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    d.error_ = "out of memory for the XML parser";
    return d;
  }
  xmlDocPtr doc = xmlCtxtReadMemory(
      ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    // The error belongs to the parser context, so its text must be copied before the context is
    // freed.
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    d.error_ = "malformed XML reply";
    if (e != nullptr && e->message != nullptr) {
      std::string m = e->message;
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      d.error_ += ": " + m + " (line " + std::to_string(e->line) + ")";
    }
    if (doc != nullptr) xmlFreeDoc(doc);
  } else if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    // No AWS reply declares a DTD; its entities could expand without bound.
    d.error_ = "XML reply with a document type declaration";
    xmlFreeDoc(doc);
  } else {
    // From here the document's deleter frees the tree; the other branches free it themselves.
    d.doc_.reset(doc);
  }
  xmlFreeParserCtxt(ctxt);
  return d;
}

XmlNode XmlDocument::GetRootElement() const {
  return XmlNode(doc_ == nullptr ? nullptr : xmlDocGetRootElement(doc_.get()));
}

}  // namespace Aws::Utils::Xml
