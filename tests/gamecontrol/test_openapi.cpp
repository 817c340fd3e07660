// The API document for game developers lists exactly the routes the server registers.
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

// The keys of the document's top-level "paths" object, in order.
std::vector<std::string> DocumentedPaths(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> paths;
    const std::regex pathKey("^  [\"']?(/[^\"':]*)[\"']?:\\s*$");
    bool inPaths = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '#') inPaths = line.rfind("paths:", 0) == 0;
        std::smatch match;
        if (inPaths && std::regex_match(line, match, pathKey)) paths.push_back(match[1]);
    }
    return paths;
}

class ApiDocument : public GameControlTest {};

TEST_F(ApiDocument, DocumentsExactlyTheRegisteredRoutes) {
    const std::vector<std::string> documented = DocumentedPaths(TANDREL_OPENAPI_FILE);
    std::vector<std::string> registered;
    for (const auto& route : Tandrel::Routes()) registered.push_back(route.path);
    EXPECT_EQ(documented, registered);

    // And each of them is served.
    for (const std::string& path : registered) {
        auto res = Post(path, "[]");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_NE(res->status, 404) << path;
    }
}

}  // namespace
