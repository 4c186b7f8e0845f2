#pragma once
// YAML read as JSON values, for the configuration store and the test tools' seed files. Parsing is
// yaml-cpp's (each reader words its own parse errors); this is the one conversion of its nodes.
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace YAML {
class Node;
}  // namespace YAML

namespace platform::yaml {

// What a plain (unquoted, untagged) scalar that is neither null nor a boolean becomes.
enum class Numbers {
  // Integers and decimals of the YAML core schema are numbers ("+5", "007", "6.70", "1e3", ".5");
  // an integer beyond 64 bits or a decimal beyond a double stays the text it is.
  kCoreSchema,
  // A number only when the number writes back as the same text, so "007", "6.70" or a 30-digit
  // access key stay the texts they are.
  kWhenTextSurvives,
};

// The node as JSON: a mapping becomes an object (its keys must be scalars), a sequence an array,
// a quoted or !!str-tagged scalar a text. A plain scalar is null ("", "~", "null", "Null",
// "NULL"), true or false ("true", "True", "TRUE" and the same for false), a number as `numbers`
// says, or else a text. Errors: "nested too deeply" (more than 100 levels, which a
// self-referencing alias also gives) and "mapping keys must be plain texts".
Result<json::Json> ToJson(const YAML::Node& node, Numbers numbers);

}  // namespace platform::yaml
