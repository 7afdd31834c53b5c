#pragma once

// Read-only XML documents of AWS replies over libxml2: no network access,
// no entity expansion, no DTD loading. A node is a light handle valid while
// its document lives.

#include <memory>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace Aws::Utils::Xml {

class XmlNode {
 public:
  XmlNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  // The local name, without a namespace prefix.
  std::string GetName() const;
  // The concatenated text of the element's own and descendants' text.
  std::string GetText() const;
  // The first child element, or the first one of that local name.
  XmlNode FirstChild() const;
  XmlNode FirstChild(const std::string& name) const;
  // The next sibling element, or the next one of that local name.
  XmlNode NextNode() const;
  XmlNode NextNode(const std::string& name) const;
  // Every child element of that name, in order.
  std::vector<XmlNode> Children(const std::string& name) const;
  // The text of the first child of that name; empty when there is none.
  std::string ChildText(const std::string& name) const;

 private:
  friend class XmlDocument;
  explicit XmlNode(_xmlNode* node) : node_(node) {}
  _xmlNode* node_ = nullptr;
};

class XmlDocument {
 public:
  // Never fails loudly: a malformed text gives a document whose
  // WasParseSuccessful() is false and whose error says why.
  static XmlDocument CreateFromXmlString(const std::string& text);

  XmlDocument(XmlDocument&&) = default;
  XmlDocument& operator=(XmlDocument&&) = default;

  bool WasParseSuccessful() const { return doc_ != nullptr; }
  const std::string& GetErrorMessage() const { return error_; }
  XmlNode GetRootElement() const;

 private:
  XmlDocument() = default;
  struct Free {
    void operator()(_xmlDoc* doc) const;
  };
  std::unique_ptr<_xmlDoc, Free> doc_;
  std::string error_;
};

}  // namespace Aws::Utils::Xml
