// Reader of dialog-info XML bodies into extension states, on libxml2.
#include "dialog_info.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace dialog_info {
namespace {

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::string attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

std::string content(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  auto b = out.find_first_not_of(" \t\r\n");
  auto e = out.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string{} : out.substr(b, e - b + 1);
}

std::string capped(std::string s, std::size_t limit) {
  if (s.size() > limit) s.resize(limit);
  return s;
}

// A document type declaration is where entities are defined, and an entity of a few bytes can
// stand for megabytes: the parse stops at the declaration and the body is refused.
void refuse_dtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  *static_cast<bool*>(ctxt->_private) = true;
  xmlStopParser(ctxt);
}

xmlDoc* read_without_dtd(std::string_view xml) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  bool had_dtd = false;
  ctxt->_private = &had_dtd;
  ctxt->sax->internalSubset = refuse_dtd;
  // No network, no entities from outside: the body comes from the far end.
  xmlDoc* doc =
      xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), "dialog.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc && (had_dtd || doc->intSubset || doc->extSubset)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
}

}  // namespace

std::optional<Document> parse(std::string_view xml) {
  if (xml.size() > kMaxBody) return std::nullopt;
  xmlDoc* doc = read_without_dtd(xml);
  if (!doc) return std::nullopt;
  std::optional<Document> out;
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root && named(root, "dialog-info")) {
    Document d;
    d.full = attr(root, "state") != "partial";
    int anon = 0;
    std::size_t live = 0;  // dialogs not terminated: only they count toward the limit
    for (const xmlNode* c = root->children; c; c = c->next) {
      if (!named(c, "dialog")) continue;
      std::string id = capped(attr(c, "id"), kMaxText);
      if (id.empty()) id = "#" + std::to_string(anon++);
      std::string state = "terminated";
      for (const xmlNode* s = c->children; s; s = s->next)
        if (named(s, "state")) state = capped(content(s), kMaxText);
      auto known = d.dialogs.find(id);
      const bool was_live = known != d.dialogs.end() && known->second != "terminated";
      const bool live_now = state != "terminated";
      if (live_now && !was_live && live >= kMaxDialogs) continue;
      if (was_live) --live;
      if (live_now) ++live;
      // A full document forgets what it does not list; a partial one ends a dialog by it.
      if (live_now || !d.full) d.dialogs.insert_or_assign(id, state);
      else if (known != d.dialogs.end()) d.dialogs.erase(known);
    }
    out = std::move(d);
  }
  xmlFreeDoc(doc);
  return out;
}

void merge(std::map<std::string, std::string>& known, const Document& doc) {
  if (doc.full) known.clear();
  // Dialogs that ended make room before new ones are counted.
  for (const auto& [id, state] : doc.dialogs)
    if (state == "terminated") known.erase(id);
  for (const auto& [id, state] : doc.dialogs) {
    if (state == "terminated") continue;
    if (known.size() < kMaxDialogs || known.count(id)) known[id] = state;
  }
}

std::string extension_state(const std::map<std::string, std::string>& dialogs) {
  bool ringing = false;
  for (const auto& [id, state] : dialogs) {
    if (state == "confirmed") return "busy";
    if (state == "early" || state == "proceeding" || state == "trying") ringing = true;
  }
  return ringing ? "ringing" : "free";
}

}  // namespace dialog_info
