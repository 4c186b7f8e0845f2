/*
 * Turns a JSON body into a map from member name to a list of flat records of strings.
 * ResponseToMap walks the members of the document and DecodeRecord converts each list element. The
 * first value of a wrong type ends the decoding with an error that names its place, so a caller
 * gets the complete map or none of it. Null is accepted at each level and stands for an empty map,
 * list, record or string.
 */
#include "vornlib/list_answer.hpp"

#include "platform/json.hpp"

namespace vornlib::utils {
namespace {

using platform::json::Json;

platform::Result<Record> DecodeRecord(const Json& element, const std::string& member) {
  Record record;
  if (element.is_null()) return record;
  if (!element.is_object()) {
    return platform::Fail("cannot decode " + std::string(element.type_name()) + " in \"" + member +
                          "\" into an object");
  }
  for (const auto& [name, value] : element.items()) {
    if (value.is_null()) {
      record[name] = "";
    } else if (value.is_string()) {
      record[name] = value.get<std::string>();
    } else {
      // Numbers and booleans are not converted to text: {"id": 7} in the list "role" fails with an
      // error that names "role.id".
      return platform::Fail("cannot decode " + std::string(value.type_name()) + " in \"" + member +
                            "." + name + "\" into a string");
    }
  }
  return record;
}

}  // namespace

platform::Result<ResponseMap> ResponseToMap(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  ResponseMap map;
  if (document->is_null()) return map;
  if (!document->is_object()) {
    return platform::Fail("cannot decode " + std::string(document->type_name()) +
                          " into a map of lists");
  }
  for (const auto& [member, list] : document->items()) {
    std::vector<Record> records;
    if (!list.is_null() && !list.is_array()) {
      return platform::Fail("cannot decode " + std::string(list.type_name()) + " in \"" + member +
                            "\" into a list");
    }
    for (const Json& element : list) {  // a null list has no elements
      auto record = DecodeRecord(element, member);
      if (!record) return std::unexpected(record.error());
      // A null element still adds a record, so [null, {"a": "b"}] gives two records, the first of
      // them empty.
      records.push_back(std::move(*record));
    }
    map[member] = std::move(records);
  }
  return map;
}

}  // namespace vornlib::utils
