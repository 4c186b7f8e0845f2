// SCIM discovery (RFC 7643 sections 5 to 7, RFC 7644 section 4). The documents state what this
// gateway really does: which attributes it reads, which it answers, and how.
#include <optional>
#include <string>
#include <utility>

#include "handlers/handlers.hpp"
#include "handlers/public_url.hpp"
#include "handlers/request_parameters.hpp"

namespace gateway::handlers {
namespace {

constexpr std::string_view kServiceProviderConfigSchema =
    "urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig";
constexpr std::string_view kResourceTypeSchema =
    "urn:ietf:params:scim:schemas:core:2.0:ResourceType";
constexpr std::string_view kSchemaSchema = "urn:ietf:params:scim:schemas:core:2.0:Schema";
// Put between the public base and a document's own path when MetaOf builds a location.
constexpr std::string_view kScimPath = "/scim/v2";

// `path` starts with a slash and leaves out the "/scim/v2" part: "/ResourceTypes/User" gives
// "<base>/scim/v2/ResourceTypes/User". Without a base the location is left out altogether rather
// than sent as a relative or empty one.
Json MetaOf(std::string_view resource_type, const std::optional<std::string>& base,
            const std::string& path) {
  Json meta = Json::object();
  meta["resourceType"] = resource_type;
  if (base) meta["location"] = *base + std::string(kScimPath) + path;
  return meta;
}

// The inner pair starts with a text, so the braces build an object, {"supported": true}, and not
// an array.
Json Supported(bool supported) { return Json{{"supported", supported}}; }

// One singular attribute; `case_exact` only for texts.
Json Attribute(std::string_view name, std::string_view type, std::string_view description,
               bool required, std::optional<bool> case_exact, std::string_view mutability,
               std::string_view returned, std::string_view uniqueness) {
  Json attribute = Json::object();
  attribute["name"] = name;
  attribute["type"] = type;
  // Fixed for every attribute built here; a multi-valued one would need a different builder.
  attribute["multiValued"] = false;
  attribute["description"] = description;
  attribute["required"] = required;
  // Without a value the key is absent, not null or false. The boolean "active" is described that
  // way.
  if (case_exact) attribute["caseExact"] = *case_exact;
  attribute["mutability"] = mutability;
  attribute["returned"] = returned;
  attribute["uniqueness"] = uniqueness;
  return attribute;
}

// The views own no text, so they have to point at storage that lasts as long as the table, as
// string literals do. `schema` does double duty: it is the id of the schema document and the key
// that KindOfSchema searches by.
struct ResourceKind {
  std::string_view name;
  std::string_view endpoint;
  std::string_view description;
  std::string_view schema;
  std::string_view schema_description;
};

// The one list behind both the collection answers and the lookups by name or schema, and its order
// is the order of the answers. A new row shows up in all of them, but it also needs its own branch
// in SchemaAttributes, or it would be described with the attributes of a group.
constexpr ResourceKind kKinds[] = {
    {"User", "/Users",
     "An administrator of the management center, backed by the LDAP user of the "
     "same name",
     kUserSchema, "User Account"},
    {"Group", "/Groups", "Groups are accepted and answered back; the management center keeps none",
     kGroupSchema, "Group"},
};

// Only the User schema is tested for; any other value falls through to the group's attributes.
// That is enough while kKinds holds just these two schemas. The texts describe behaviour found in
// other handlers, so a change there has to be carried over here.
Json SchemaAttributes(std::string_view schema) {
  if (schema == kUserSchema) {
    return Json::array({
        Attribute("userName", "string",
                  "The login name; its part before \"@\" names the LDAP user and the "
                  "administrator, without regard to letter case. Set when the user is created "
                  "and never changed: the name follows the LDAP user. Answered as posted on "
                  "creation, as filtered by a filter, and as the administrator's name by a read "
                  "or a listing. The one attribute a filter may test, with eq.",
                  true, false, "immutable", "always", "server"),
        Attribute("active", "boolean",
                  "Whether the administrator is enabled. Read on creation, by PATCH and by PUT; "
                  "answered by every User answer.",
                  false, std::nullopt, "readWrite", "default", "none"),
        Attribute("displayName", "string",
                  "Passed to the connector when the user is created; answered back when sent in "
                  "a POST, PUT or PATCH, not kept and not returned by a query.",
                  false, false, "readWrite", "request", "none"),
        Attribute("externalId", "string",
                  "The client's identifier of the user: accepted and answered back when sent in "
                  "a POST, PUT or PATCH, not kept and not returned by a query.",
                  false, true, "readWrite", "request", "none"),
    });
  }
  return Json::array({
      Attribute("displayName", "string",
                "The group's name, answered back; the management center keeps no groups.", false,
                false, "readWrite", "default", "none"),
  });
}

// Compares exactly, so "User" is found and "user" is not. The result points into the static table:
// it never needs freeing, and null means no such kind.
const ResourceKind* KindNamed(std::string_view name) {
  for (const ResourceKind& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// The same exact search by the full schema URN; the short name "User" finds nothing here.
const ResourceKind* KindOfSchema(std::string_view schema) {
  for (const ResourceKind& kind : kKinds) {
    if (kind.schema == schema) return &kind;
  }
  return nullptr;
}

// The id is also the last part of the location, so a client that follows the location comes back
// to this document through KindNamed.
Json ResourceType(const ResourceKind& kind, const std::optional<std::string>& base) {
  Json out = Json::object();
  out["schemas"] = Json::array({kResourceTypeSchema});
  out["id"] = kind.name;
  out["name"] = kind.name;
  out["endpoint"] = kind.endpoint;
  out["description"] = kind.description;
  out["schema"] = kind.schema;
  out["meta"] = MetaOf("ResourceType", base, "/ResourceTypes/" + std::string(kind.name));
  return out;
}

// Here the id is the URN and not the name, which matches the lookup in KindOfSchema: the location
// ends in "/Schemas/" plus that URN.
Json Schema(const ResourceKind& kind, const std::optional<std::string>& base) {
  Json out = Json::object();
  out["schemas"] = Json::array({kSchemaSchema});
  out["id"] = kind.schema;
  out["name"] = kind.name;
  out["description"] = kind.schema_description;
  out["attributes"] = SchemaAttributes(kind.schema);
  out["meta"] = MetaOf("Schema", base, "/Schemas/" + std::string(kind.schema));
  return out;
}

Json WholeList(Json resources) {
  // Read before the move below, which may leave `resources` empty. The list is never split into
  // pages: it starts at 1, and the two kinds give 2 both as the total and as the number of items
  // in the answer.
  const auto count = static_cast<long long>(resources.size());
  return ListResponse(std::move(resources), 1, count, count);
}

// A discovery document of one resource kind: its resource type or its schema.
using KindDocument = Json (*)(const ResourceKind&, const std::optional<std::string>&);

// All kinds' documents in one list.
void WriteAll(const Services& services, Response& response, const Request& request,
              KindDocument document) {
  // Worked out once, so the locations in one list share the same base.
  const auto base = PublicBase(*services.config, request);
  Json resources = Json::array();
  for (const ResourceKind& kind : kKinds) resources.push_back(document(kind, base));
  WriteScim(response, 200, WholeList(std::move(resources)));
}

// The document of `kind`; 404 with `not_found` when the path named none.
void WriteOne(const Services& services, Response& response, const Request& request,
              const ResourceKind* kind, KindDocument document, const std::string& not_found) {
  // Has to come before the dereference below, since the lookups answer null for an unknown name or
  // URN.
  if (kind == nullptr) {
    AnswerError(response, platform::Error{not_found, platform::ErrorKind::kNotFound}, {not_found});
    return;
  }
  WriteScim(response, 200, document(*kind, PublicBase(*services.config, request)));
}

}  // namespace

// States fixed capabilities; only meta.location depends on the configuration and the request. A
// flag here switches nothing on or off, so it must be changed together with the handlers it
// describes.
void GetServiceProviderConfig(const Services& services, Response& response, Request& request) {
  Json out = Json::object();
  out["schemas"] = Json::array({kServiceProviderConfigSchema});
  out["patch"] = Supported(true);
  // The limits are sent as 0 beside "supported": false, so the object keeps its full shape
  // although bulk requests are not offered.
  out["bulk"] = Json{{"supported", false}, {"maxOperations", 0}, {"maxPayloadSize", 0}};
  out["filter"] = Json{{"supported", true}, {"maxResults", kMaxResults}};
  out["changePassword"] = Supported(false);
  out["sort"] = Supported(false);
  out["etag"] = Supported(false);
  Json scheme = Json::object();
  scheme["type"] = "oauthbearertoken";
  scheme["name"] = "OAuth Bearer Token";
  scheme["description"] =
      "A bearer token issued by this gateway at /scim/v2/token, sent as "
      "\"Authorization: Bearer <token>\"";
  scheme["primary"] = true;
  // Wrapped in an array even though there is one scheme, so that clients read a list.
  out["authenticationSchemes"] = Json::array({std::move(scheme)});
  out["meta"] = MetaOf("ServiceProviderConfig", PublicBase(*services.config, request),
                       "/ServiceProviderConfig");
  WriteScim(response, 200, out);
}

void GetResourceTypes(const Services& services, Response& response, Request& request) {
  // ResourceType is passed as the function that builds each document. GetSchemas differs from this
  // handler only in passing Schema.
  WriteAll(services, response, request, ResourceType);
}

void GetResourceType(const Services& services, Response& response, Request& request) {
  const std::string name = PathId(request);
  // An unknown name travels as a null kind, which WriteOne turns into the 404 with this text.
  WriteOne(services, response, request, KindNamed(name), ResourceType, "No resource type " + name);
}

void GetSchemas(const Services& services, Response& response, Request& request) {
  WriteAll(services, response, request, Schema);
}

void GetSchema(const Services& services, Response& response, Request& request) {
  // The path carries the whole URN, as in the locations that Schema writes, and it is repeated in
  // the text of the 404.
  const std::string urn = PathId(request);
  WriteOne(services, response, request, KindOfSchema(urn), Schema, "No schema " + urn);
}

}  // namespace gateway::handlers
