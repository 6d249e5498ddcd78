#pragma once

// The dashboard's route table and its handlers. A route is chosen by the
// method and the exact path; every route sits behind the guard. A handler
// runs on the request's thread and returns its whole reply.

#include <cstddef>
#include <string_view>
#include <vector>

#include "services/http.h"
#include "services/ui_server.h"

namespace tarn {

using routeHandler = httpReply (*)(uiServer& server, const httpRequest& req);

struct route {
  std::string_view method;  // a GET route answers HEAD too
  std::string_view path;
  routeHandler handler;
  // The most of the body the handler decodes; 0 for a route that does not
  // read its body.
  size_t bodyLimit = 0;
};

const std::vector<route>& routes();

// The route for the path, whatever its method; nullptr when there is none.
const route* findRoute(std::string_view path);
// Whether the route answers the method.
bool answers(const route& r, std::string_view method);
// The Allow header of a route: "GET, HEAD" or its method.
std::string_view allowedMethods(const route& r);

// GET /: the filled page.
httpReply handlePage(uiServer& server, const httpRequest& req);

// The reclaim routes: the report and the scan state (polled), a new scan,
// freeing, the setup switches and the floor.
httpReply handleReport(uiServer& server, const httpRequest& req);
httpReply handleScan(uiServer& server, const httpRequest& req);
httpReply handleRescan(uiServer& server, const httpRequest& req);
httpReply handleFree(uiServer& server, const httpRequest& req);
httpReply handleSetup(uiServer& server, const httpRequest& req);
httpReply handleConfig(uiServer& server, const httpRequest& req);

// The storage routes are in storage_routes.h.

// The file routes, for paths the last storage scan listed only: move to
// the Trash, show in the file manager, and a picture of a file or an app.
httpReply handleTrash(uiServer& server, const httpRequest& req);
httpReply handleReveal(uiServer& server, const httpRequest& req);
httpReply handleThumb(uiServer& server, const httpRequest& req);

}  // namespace tarn
