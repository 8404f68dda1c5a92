// The class reference as the editor gets it: the addon's doc_classes file, handed over at the
// editor level by engines that read one (4.3 on), and describing exactly what is registered.
#include "tests/host/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace kelvarin::host {
namespace {

// The same spelling is counted in host.asked and put into host.withheld, so both tests speak of
// one function name.
constexpr const char* kLoadHelp = "editor_help_load_xml_from_utf8_chars_and_len";

// Binary mode keeps the bytes as they are on disk, because the result is compared with the
// handed-over XML byte for byte. A file that cannot be opened gives an empty string.
std::string fileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EditorHelp : public testing::TestWithParam<EngineVersion> {
 protected:
  Host host{GetParam()};
  size_t timesAsked() const { return std::count(host.asked.begin(), host.asked.end(), kLoadHelp); }
};

TEST_P(EditorHelp, TheClassReferenceIsHandedOverAtTheEditorLevelFrom43On) {
  // Only the minor number is compared, which is enough while every engine in the list below has
  // major version 4.
  const bool reads_help = GetParam().minor >= 3;
  ASSERT_TRUE(host.load());
  host.initialize(2);
  EXPECT_TRUE(host.editor_help.empty()) << "handed over before the editor level";
  EXPECT_EQ(timesAsked(), 0u);

  host.initialize(3);
  if (!reads_help) {
    EXPECT_TRUE(host.editor_help.empty());
    EXPECT_EQ(timesAsked(), 0u) << "4.2 has no such function";
  } else {
    ASSERT_EQ(host.editor_help.size(), 1u);
    EXPECT_EQ(host.editor_help[0].level, 3);
    EXPECT_EQ(host.editor_help[0].xml, fileText(KELVARIN_CLASS_REFERENCE));
    EXPECT_EQ(timesAsked(), 1u);
  }
  // A reload initializes the editor level again, so the help follows the new library.
  host.reload();
  // The host's list keeps the entry from before the reload, so an engine that reads help ends with
  // 1 + 1 = 2 entries and 4.2 still has none.
  EXPECT_EQ(host.editor_help.size(), reads_help ? 2u : 0u);
  host.deinitializeAll();
  // The streamed text is evaluated only when the expectation fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_P(EditorHelp, AnEngineWithoutTheFunctionStillGetsTheClass) {
  // Withheld before load(), so that the name is already missing whenever the library looks it up.
  host.withheld.insert(kLoadHelp);  // an engine built without the editor's help
  ASSERT_TRUE(host.load());
  host.initialize(3);
  EXPECT_TRUE(host.editor_help.empty());
  EXPECT_NE(host.findClass("AtprotoClient"), nullptr);
  Object* node = host.create();
  ASSERT_NE(node, nullptr);
  host.free(node);
  host.deinitializeAll();
  // Tied to the number of look-ups because it differs by engine: 4.2 never asks and must show no
  // error, while later ones may show one for each time they asked.
  EXPECT_EQ(host.errors.size(), timesAsked()) << "only the engine's own complaint about the name";
}

// The test name is built from the minor number alone, so two entries sharing a minor would clash;
// GoogleTest needs distinct names.
INSTANTIATE_TEST_SUITE_P(Engines, EditorHelp,
                         testing::Values(EngineVersion{4, 2, 1}, EngineVersion{4, 3, 0}, EngineVersion{4, 4, 1},
                                         EngineVersion{4, 7, 0}),
                         [](const auto& info) { return "v4_" + std::to_string(info.param.minor); });

// Just enough XML for the class reference: elements with attributes, in document order.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<Element> children;
};

// Keeps a stack of open elements with the nameless root at the bottom. An opening tag is added to
// the innermost open element, and a closing tag pops it. Text between tags is dropped.
Element parse(const std::string& xml) {
  // Groups: 1 is the slash of a closing tag, 2 the name, 3 all attributes as one text, 4 the slash
  // of a self-closing tag. Attribute values must be in double quotes, and entities in them stay
  // undecoded.
  static const std::regex tag(R"re(<(/?)([A-Za-z_]+)((?:\s+[A-Za-z_:]+="[^"]*")*)\s*(/?)>)re");
  static const std::regex attribute(R"re(([A-Za-z_:]+)="([^"]*)")re");
  Element root;
  std::vector<Element*> open{&root};
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[1] == "/") {
      // A closing tag with nothing open meets the root, whose empty name cannot match, so it is
      // reported; the root itself is never popped.
      EXPECT_EQ(open.back()->name, m[2].str()) << "badly nested";
      if (open.size() > 1) open.pop_back();
      continue;
    }
    Element e{m[2], {}, {}};
    // A named copy, because the regex iterators below point into it and would dangle on a
    // temporary.
    const std::string attrs = m[3];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a)
      e.attributes[(*a)[1]] = (*a)[2];
    // Growing this vector may move its elements, yet no pointer on the stack breaks: only the
    // innermost open element gains children, and its earlier children are already closed and
    // popped.
    open.back()->children.push_back(std::move(e));
    if (m[4] != "/") open.push_back(&open.back()->children.back());
  }
  EXPECT_EQ(open.size(), 1u) << "unclosed elements";
  return root;
}

std::string typeName(Type t) {
  switch (t) {
    case Type::nil: return "void";
    case Type::boolean: return "bool";
    case Type::integer: return "int";
    case Type::string: return "String";
    case Type::dictionary: return "Dictionary";
    // A type without a case here shows its number, so the comparison fails visibly instead of
    // passing under a wrong name.
    default: return "type " + std::to_string(static_cast<int>(t));
  }
}

// "name(type, type) -> type" for a method, "name(arg: type, ...)" for a signal: one line each, so
// a difference reads at a glance.
std::string shapeOf(const RegisteredMethod& m) {
  std::string out = m.name + "(";
  for (size_t k = 0; k < m.argument_types.size(); ++k) out += (k ? ", " : "") + typeName(m.argument_types[k]);
  // A method without a return value reads as "-> void", the same text documented() starts from
  // when the XML has no return element.
  return out + ") -> " + typeName(m.has_return ? m.return_type : Type::nil);
}
std::string shapeOf(const RegisteredSignal& s) {
  std::string out = s.name + "(";
  for (size_t k = 0; k < s.arguments.size(); ++k)
    out += (k ? ", " : "") + s.arguments[k].first + ": " + typeName(s.arguments[k].second);
  return out + ")";
}

// The same lines from the XML; every element it meets must be one the reference may hold.
std::vector<std::string> documented(const Element& list, const char* kind, bool with_names,
                                    std::vector<std::string>& strays) {
  std::vector<std::string> out;
  for (const Element& entry : list.children) {
    if (entry.name != kind) {
      strays.push_back(list.name + "/" + entry.name);
      continue;
    }
    // Stays "void" unless a return element is met. With names on, as for signals, a return element
    // falls through to the strays as "signal/return".
    std::string ret = "void", params;
    int index = 0;
    for (const Element& part : entry.children) {
      if (part.name == "return" && !with_names) {
        ret = part.attributes.at("type");
      } else if (part.name == "param") {
        // Indexes must run 0, 1, 2 in document order; the counter moves on in the next statement,
        // where its old value also decides whether a comma is needed.
        EXPECT_EQ(part.attributes.at("index"), std::to_string(index)) << entry.attributes.at("name");
        params += (index++ ? ", " : "") + (with_names ? part.attributes.at("name") + ": " : std::string()) +
                  part.attributes.at("type");
      } else if (part.name != "description") {
        strays.push_back(std::string(kind) + "/" + part.name);
      }
    }
    out.push_back(entry.attributes.at("name") + "(" + params + ")" + (with_names ? "" : " -> " + ret));
  }
  return out;
}

TEST(ClassReference, DocumentsEveryRegisteredMethodArgumentAndSignalAndNothingElse) {
  Host host({4, 7, 0});
  ASSERT_TRUE(host.load());
  host.initialize();
  ASSERT_EQ(host.editor_help.size(), 1u);
  const RegisteredClass* c = host.findClass("AtprotoClient");
  ASSERT_NE(c, nullptr);

  Element doc = parse(host.editor_help[0].xml);
  ASSERT_EQ(doc.children.size(), 1u);
  const Element& cls = doc.children[0];
  ASSERT_EQ(cls.name, "class");
  EXPECT_EQ(cls.attributes.at("name"), c->name);
  EXPECT_EQ(cls.attributes.at("inherits"), c->parent);

  std::vector<std::string> methods, signals, strays;
  for (const Element& section : cls.children) {
    if (section.name == "methods") {
      methods = documented(section, "method", false, strays);
    } else if (section.name == "signals") {
      signals = documented(section, "signal", true, strays);
    } else if (section.name == "tutorials" || section.name == "members" || section.name == "constants") {
      // These sections may be present but must be empty; the first child is enough to name the
      // problem.
      if (!section.children.empty()) strays.push_back(section.name + "/" + section.children[0].name);
    } else if (section.name != "brief_description" && section.name != "description") {
      strays.push_back(section.name);
    }
  }

  std::vector<std::string> registered_methods, registered_signals;
  for (const RegisteredMethod& m : c->methods) registered_methods.push_back(shapeOf(m));
  for (const RegisteredSignal& s : c->signals) registered_signals.push_back(shapeOf(s));
  // Order is not part of the comparison, so both sides are sorted. Duplicates survive sorting, so
  // an entry documented twice still fails.
  std::sort(methods.begin(), methods.end());
  std::sort(signals.begin(), signals.end());
  std::sort(registered_methods.begin(), registered_methods.end());
  std::sort(registered_signals.begin(), registered_signals.end());
  EXPECT_EQ(methods, registered_methods);
  EXPECT_EQ(signals, registered_signals);
  EXPECT_TRUE(strays.empty()) << "documented but not part of the class: " << strays.front();
}

}  // namespace
}  // namespace kelvarin::host
