// The SCIM Group endpoints: groups are accepted and echoed; the management center keeps none.
#include <string>
#include <utility>

#include "handlers/handlers.hpp"
#include "handlers/request_body.hpp"
#include "handlers/request_parameters.hpp"

namespace gateway::handlers {

namespace {

// Answers the group the connector made or changed with `status` and prints it; or the failure,
// with `failed` as the detail.
void AnswerChangedGroup(const Services& services, Response& response, const Request& request,
                        const platform::Result<Group>& group, int status,
                        const std::string& failed) {
  // Shared by creating, patching and replacing, which differ in `status` (201 or 200) and in the
  // failure text. The client gets `failed`, while AnswerConnectorFailure logs the connector's own
  // message.
  if (!group) {
    AnswerConnectorFailure(services, response, request, group.error(), {failed});
    return;
  }
  WriteScim(response, status, ToJson(*group));
  // Printed only for a group the connector returned, and after the answer has been filled in.
  services.print_line(DumpGroup(*group));
}

}  // namespace

// Asks the connector for the matching groups and cuts the page out of them here, so paging does
// not reduce what is fetched. The subject is unnamed because no group handler uses it; it is there
// to fit the ResourceHandler form.
void GetGroups(const Services& services, Response& response, Request& request,
               std::string_view /*subject*/) {
  auto paging = GetCountAndStartIndex(request.query);
  // Unusable paging values end the request before the connector is asked.
  if (!paging) {
    loggerWithField(*services.logger, request).Error(paging.error().message);
    AnswerError(response, paging.error(), {paging.error().message, "invalidValue"});
    return;
  }
  Group query = GroupTemplate();
  if (auto filter = request.QueryValue("filter")) {
    // The filter's value is matched through the display name, the same field GetGroupById fills.
    if (auto value = FilterValue(*filter, /*whole=*/false)) query.display_name = std::move(*value);
  }
  auto groups = services.connector->GetGroup(query);
  if (!groups) {
    // A list that could not be read is not an empty one.
    AnswerConnectorFailure(services, response, request, groups.error(),
                           {"Failed in reading groups"});
    return;
  }
  const std::vector<Group> found = std::move(*groups);
  // Two sizes go into the answer: `found` gives the total and `page` the number of items sent.
  // With 50 groups, a start index of 1 and a count of 20, the total is 50 and the page holds 20.
  const Page<Group> page = PageOf(found, *paging);
  Json resources = Json::array();
  for (const Group& group : page.items) resources.push_back(ToJson(group));
  WriteScim(
      response, 200,
      ListResponse(std::move(resources), page.start_index, static_cast<long long>(found.size()),
                   static_cast<long long>(page.items.size())));
}

// The id in the path is sent as the display name, so this is a search that returns a list. An
// empty list becomes a 404, and of several matches the first is answered.
void GetGroupById(const Services& services, Response& response, Request& request,
                  std::string_view /*subject*/) {
  const std::string id = PathId(request);
  Group query = GroupTemplate();
  query.display_name = id;
  auto groups = services.connector->GetGroup(query);
  if (!groups) {
    AnswerConnectorFailure(services, response, request, groups.error(),
                           {"Failed in reading group " + id});
    return;
  }
  // Keeps front() below from being called on an empty list, which would be undefined behaviour.
  if (groups->empty()) {
    const std::string detail = "User " + id + " not found";
    AnswerError(response, platform::Error{detail, platform::ErrorKind::kNotFound}, {detail});
    return;
  }
  WriteScim(response, 200, ToJson(groups->front()));
}

void CreateGroup(const Services& services, Response& response, Request& request,
                 std::string_view /*subject*/) {
  Group group = GroupTemplate();
  // DecodeBody is given the logger and the response, so nothing is added when it fails, and the
  // connector is not called.
  if (!DecodeBody(*services.logger, request, response, "Group", group)) return;
  // Set after decoding, so it replaces any schemas the body brought along.
  group.schemas = {std::string(kGroupSchema)};
  AnswerChangedGroup(services, response, request, services.connector->CreateGroup(group), 201,
                     "Failed in creating group " + group.display_name);
}

namespace {

// PATCH and PUT of a group: the connector gets the group and the operations and answers the group.
void ApplyGroupChange(const Services& services, Response& response, const Request& request,
                      const Group& group, UpdateOperation message) {
  // Overwrites an id that came with the body. Both callers take group.id from the path, so the
  // group and the operations name the same one.
  message.id = group.id;
  AnswerChangedGroup(services, response, request, services.connector->UpdateGroup(group, message),
                     200, "Failed in updating group " + group.id);
}

}  // namespace

// The body holds only operations, so the group sent along is the template with its id filled in.
void UpdateGroup(const Services& services, Response& response, Request& request,
                 std::string_view /*subject*/) {
  Group group = GroupTemplate();
  group.id = PathId(request);
  UpdateOperation message;
  if (!DecodeBody(*services.logger, request, response, "PatchOp", message)) return;
  ApplyGroupChange(services, response, request, group, std::move(message));
}

// The reverse of UpdateGroup: the body is the whole group, and the operations stay empty.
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
  // The connector gets a template in which only the id comes from the request.
  group.id = PathId(request);
  if (auto deleted = services.connector->DeleteGroup(group); !deleted) {
    AnswerConnectorFailure(services, response, request, deleted.error(),
                           {"Failed in deleting group " + group.id});
    return;
  }
  // 204 means success without content, so no body is written.
  response.status = 204;
}

}  // namespace gateway::handlers
