// The SCIM Group endpoints: groups are accepted and echoed; the management center keeps none.
#include <string>
#include <utility>

#include "handlers/handlers.hpp"
#include "handlers/request_body.hpp"
#include "handlers/request_parameters.hpp"

namespace gateway::handlers {

void GetGroups(const Services& services, Response& response, Request& request,
               std::string_view /*subject*/) {
  auto paging = GetCountAndStartIndex(request.query);
  if (!paging) {
    loggerWithField(*services.logger, request).Error(paging.error().message);
    AnswerError(response, paging.error(), {paging.error().message, "invalidValue"});
    return;
  }
  Group query = GroupTemplate();
  if (auto filter = request.QueryValue("filter")) {
    if (auto value = FilterValue(*filter, /*whole=*/false)) query.display_name = std::move(*value);
  }
  auto groups = services.connector->GetGroup(query);
  if (!groups) {
    // A list that could not be read is not an empty one.
    loggerWithField(*services.logger, request).Error(groups.error().message);
    AnswerError(response, groups.error(), {"Failed in reading groups"});
    return;
  }
  const std::vector<Group> found = std::move(*groups);
  const Page<Group> page = PageOf(found, *paging);
  Json resources = Json::array();
  for (const Group& group : page.items) resources.push_back(ToJson(group));
  WriteJson(
      response, 200,
      ListResponse(std::move(resources), page.start_index, static_cast<long long>(found.size()),
                   static_cast<long long>(page.items.size())));
}

void GetGroupById(const Services& services, Response& response, Request& request,
                  std::string_view /*subject*/) {
  const std::string id = PathId(request);
  Group query = GroupTemplate();
  query.display_name = id;
  auto groups = services.connector->GetGroup(query);
  if (!groups) {
    loggerWithField(*services.logger, request).Error(groups.error().message);
    AnswerError(response, groups.error(), {"Failed in reading group " + id});
    return;
  }
  if (groups->empty()) {
    const std::string detail = "User " + id + " not found";
    AnswerError(response, platform::Error{detail, platform::ErrorKind::kNotFound}, {detail});
    return;
  }
  WriteJson(response, 200, ToJson(groups->front()));
}

void CreateGroup(const Services& services, Response& response, Request& request,
                 std::string_view /*subject*/) {
  platform::http::SetHeader(response.headers, "Content-Type", "application/json");
  Group group = GroupTemplate();
  if (!DecodeBody(*services.logger, request, response, "Group", group)) return;
  group.schemas = {std::string(kGroupSchema)};
  auto created = services.connector->CreateGroup(group);
  if (!created) {
    loggerWithField(*services.logger, request).Error(created.error().message);
    AnswerError(response, created.error(), {"Failed in creating group " + group.display_name});
    return;
  }
  WriteJson(response, 201, ToJson(*created));
  services.print_line(DumpGroup(*created));
}

namespace {

// PATCH and PUT of a group: the connector gets the group and the operations and answers the group.
void ApplyGroupChange(const Services& services, Response& response, const Request& request,
                      const Group& group, UpdateOperation message) {
  message.id = group.id;
  auto updated = services.connector->UpdateGroup(group, message);
  if (!updated) {
    loggerWithField(*services.logger, request).Error(updated.error().message);
    AnswerError(response, updated.error(), {"Failed in updating group " + group.id});
    return;
  }
  WriteJson(response, 200, ToJson(*updated));
  services.print_line(DumpGroup(*updated));
}

}  // namespace

void UpdateGroup(const Services& services, Response& response, Request& request,
                 std::string_view /*subject*/) {
  Group group = GroupTemplate();
  group.id = PathId(request);
  UpdateOperation message;
  if (!DecodeBody(*services.logger, request, response, "PatchOp", message)) return;
  ApplyGroupChange(services, response, request, group, std::move(message));
}

void ReplaceGroup(const Services& services, Response& response, Request& request,
                  std::string_view /*subject*/) {
  Group group = GroupTemplate();
  if (!DecodeBody(*services.logger, request, response, "Group", group)) return;
  group.schemas = {std::string(kGroupSchema)};
  group.id = PathId(request);  // the path names the group, whatever the body says
  ApplyGroupChange(services, response, request, group, UpdateOperation{});
}

void DeleteGroup(const Services& services, Response& response, Request& request,
                 std::string_view /*subject*/) {
  Group group = GroupTemplate();
  group.id = PathId(request);
  if (auto deleted = services.connector->DeleteGroup(group); !deleted) {
    loggerWithField(*services.logger, request).Error(deleted.error().message);
    AnswerError(response, deleted.error(), {"Failed in deleting group " + group.id});
    return;
  }
  response.status = 204;
}

}  // namespace gateway::handlers
