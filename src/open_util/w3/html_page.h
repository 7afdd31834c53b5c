/*
 * Declares a page object that collects components, styles and body attributes and renders them on
 * request. Callers configure the page first and then call ToString or Emit; rendering is const and
 * can be repeated. New kinds of content are added by deriving from the nested component type, as
 * HtmlTable does.
 */
#ifndef OPEN_UTIL_W3_HTML_PAGE_H_
#define OPEN_UTIL_W3_HTML_PAGE_H_

#include <list>
#include <memory>
#include <string>

#include "open_util/w3/html_common.h"

namespace velantra::w3 {

// An HTML page built from components and rendered into one text. Texts given
// to the page are written unchanged: callers escape what is not HTML.
class HtmlPage {
 public:
  class HtmlComponent {
   public:
    virtual ~HtmlComponent() = default;
    // Renders into a fresh string through the virtual Emit.
    std::string ToString() const {
      std::string out;
      Emit(&out);
      return out;
    }
    // Must append to *out and leave its present content alone, since the components of a page
    // write into the same string one after another.
    virtual void Emit(std::string* out) const = 0;
  };

  explicit HtmlPage(std::string title);

  void AddComponent(std::shared_ptr<const HtmlComponent> component);
  void AddText(std::string text) { AddRawComponent(std::move(text)); }
  void AddRawComponent(std::string text);
  void AddTextLine(std::string text);
  void AddTextArea(std::string text, int rows, int cols);
  // Both element_id and subtitle may be empty; their part of the markup is then left out.
  void AddBanner(std::string title, std::string element_id,
                 std::string subtitle);
  void AddSingleInputForm(std::string label, std::string input_element_id,
                          std::string target_prefix);
  void AddCustomCss(std::string css);
  void SetAttribute(const std::string& name, std::string value);

  std::string ToString() const;
  void Emit(std::string* out) const;

  bool include_scripts() const { return include_scripts_; }
  void set_include_scripts(bool v) { include_scripts_ = v; }
  bool include_styles() const { return include_styles_; }
  void set_include_styles(bool v) { include_styles_ = v; }

 private:
  std::string title_;
  AttrMap body_attrs_;
  // When both switches are off, the page carries no library text, but custom CSS is still written.
  bool include_scripts_ = true;
  bool include_styles_ = true;
  std::list<std::shared_ptr<const HtmlComponent>> components_;
  std::list<std::string> custom_css_;
};

}  // namespace velantra::w3

#endif  // OPEN_UTIL_W3_HTML_PAGE_H_
