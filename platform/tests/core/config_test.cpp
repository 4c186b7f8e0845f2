/*
 * Checks what ConfigStore answers for a key when a value set in code, an environment variable, a
 * file and a default compete, and how it finds, reads and converts what files hold. The store
 * tests replace the environment with a map or with nothing, write their files to a temporary
 * folder, and call SetConfigFile before ReadInConfig. Other tests call the text conversions, the
 * file search and FileExists directly, without a store.
 */
#include "platform/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "temp_dir.hpp"

namespace platform {
namespace {

using json::Json;
using testing_core::TempDir;

// A store that sees only the variables the test gives it.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookup reads env_ through the fixture, so a test can change a variable after the file is
    // read and the next getter sees it.
    store_.SetEnvironment([this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    });
  }

  void UseFile(std::string_view name, std::string_view text) {
    store_.SetConfigFile(dir_.Write(name, text));
    auto read = store_.ReadInConfig();
    ASSERT_TRUE(read.has_value()) << read.error().message;
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
  // Declared last, so it is destroyed first, while env_, which its lookup reads, still exists.
  ConfigStore store_;
};

// Runs six of the eight combinations of sources, over a default that is always present. With all
// of them given the answer is "set"; without Set it is "env", without the variable "file", and
// with nothing else "default".
TEST_F(ConfigStoreTest, PrecedenceSetOverEnvOverFileOverDefault) {
  struct Case {
    bool in_file, in_env, set;
    std::string expected;
  };
  const Case cases[] = {
      {false, false, false, "default"}, {true, false, false, "file"}, {false, true, false, "env"},
      {true, true, false, "env"},       {true, true, true, "set"},    {false, false, true, "set"},
  };
  for (const auto& c : cases) {
    // A fresh store for each row, since a value from Set would outlast its row and win in the next
    // ones.
    ConfigStore store;
    std::map<std::string, std::string> env;
    if (c.in_env) env["SCIM.PORT"] = "env";
    store.SetEnvironment([&env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    });
    store.SetDefault("SCIM.PORT", "default");
    store.SetConfigFile(dir_.Write("config.yaml", c.in_file ? "scim:\n  port: file\n" : "{}\n"));
    ASSERT_TRUE(store.ReadInConfig().has_value());
    if (c.set) store.Set("scim.port", "set");
    EXPECT_EQ(store.GetString("SCIM.PORT"), c.expected) << c.in_file << c.in_env << c.set;
    EXPECT_TRUE(store.IsSet("scim.port"));
  }
}

TEST_F(ConfigStoreTest, KeysMatchWithoutRegardToCaseAtEveryLevel) {
  UseFile("config.yaml", "Scim:\n  PoRt: \"9000\"\nLOGGER_JSON_FORMAT: true\n");
  store_.SetDefault("Connector.HostName", "localhost");
  for (std::string_view key : {"SCIM.PORT", "scim.port", "sCiM.pOrT"}) {
    EXPECT_EQ(store_.GetString(key), "9000") << key;
  }
  EXPECT_TRUE(store_.GetBool("logger_json_format"));
  EXPECT_EQ(store_.GetString("CONNECTOR.HOSTNAME"), "localhost");
  store_.Set("connector.hostname", "example");
  EXPECT_EQ(store_.GetString("Connector.Hostname"), "example");
}

// The dot stays a dot and no prefix is added: connector.port is looked up as CONNECTOR.PORT. The
// two decoys would give 1 or 2 if another spelling were tried.
TEST_F(ConfigStoreTest, EnvironmentNameIsTheKeyInUpperCaseWithDots) {
  UseFile("config.yaml", "connector:\n  port: 8085\n");
  env_["CONNECTOR.PORT"] = "9000";
  env_["connector.port"] = "1";  // not the variable's name: no lower-case lookup
  env_["VVB_CONNECTOR.PORT"] = "2";
  EXPECT_EQ(store_.GetString("connector.port"), "9000");
  EXPECT_EQ(store_.GetInt("Connector.Port"), 9000);
}

// An empty variable lets the next source answer, here the file's 8080 for SCIM.PORT.
// TOKEN_SIGNING_KEY has no other source, so an empty variable leaves it unset.
TEST_F(ConfigStoreTest, EmptyEnvironmentValueCountsAsUnset) {
  UseFile("config.yaml", "scim:\n  port: 8080\n");
  store_.SetDefault("AZURE_ADMIN_LOGIN_PASSWORD", "");
  env_["SCIM.PORT"] = "";
  env_["AZURE_ADMIN_LOGIN_PASSWORD"] = "";
  EXPECT_EQ(store_.GetString("SCIM.PORT"), "8080");
  EXPECT_EQ(store_.GetString("AZURE_ADMIN_LOGIN_PASSWORD"), "");
  EXPECT_FALSE(store_.IsSet("TOKEN_SIGNING_KEY"));
  env_["TOKEN_SIGNING_KEY"] = "";
  EXPECT_FALSE(store_.IsSet("TOKEN_SIGNING_KEY"));
}

// Letter case and surrounding white space do not count. Of these texts only true, t and 1 mean
// true; the others, such as yes or 2, are false rather than an error.
TEST(TextConversions, BooleansAreLenient) {
  const std::pair<std::string_view, bool> cases[] = {
      {"true", true},   {"TRUE", true},   {"True", true}, {"tRuE", true},
      {"t", true},      {"T", true},      {"1", true},    {" true\n", true},
      {"false", false}, {"FALSE", false}, {"f", false},   {"0", false},
      {"", false},      {"yes", false},   {"2", false},   {"truee", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TextToBool(text), expected) << text;
}

// The whole trimmed text has to be a decimal number with at most one sign, so 5min and 0x10 give
// 0, and 0042 is 42, not octal. The largest signed 64-bit value passes, while a number beyond it
// gives 0 and not the limit.
TEST(TextConversions, IntegersAreDecimalAndOtherwiseZero) {
  const std::pair<std::string_view, long long> cases[] = {
      {"5", 5},
      {"-3", -3},
      {"+7", 7},
      {"0042", 42},
      {" 9 ", 9},
      {"ten", 0},
      {"", 0},
      {"5min", 0},
      {"1.5", 0},
      {"0x10", 0},
      {"+-1", 0},
      {"-", 0},
      {"99999999999999999999", 0},
      {"9223372036854775807", 9223372036854775807LL},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TextToInt(text), expected) << text;
}

TEST_F(ConfigStoreTest, GettersConvertBetweenTextNumbersAndBooleans) {
  UseFile("config.yaml",
          "minutes: 5\nflag: true\nratio: 2.5\nportText: \"8080\"\nword: fast\n"
          "section:\n  inner: 1\n");
  env_["ENV_FLAG"] = "T";
  env_["ENV_MINUTES"] = "12";
  EXPECT_EQ(store_.GetString("minutes"), "5");
  EXPECT_EQ(store_.GetString("flag"), "true");
  EXPECT_EQ(store_.GetString("ratio"), "2.5");
  EXPECT_EQ(store_.GetInt("minutes"), 5);
  EXPECT_EQ(store_.GetInt("portText"), 8080);
  // The number 2.5 loses its fraction, whereas the text 1.5 gives 0 in TextToInt above.
  EXPECT_EQ(store_.GetInt("ratio"), 2);
  EXPECT_EQ(store_.GetInt("word"), 0);
  EXPECT_EQ(store_.GetInt("flag"), 1);
  EXPECT_TRUE(store_.GetBool("flag"));
  EXPECT_TRUE(store_.GetBool("env_flag"));
  EXPECT_EQ(store_.GetInt("env_minutes"), 12);
  EXPECT_FALSE(store_.GetBool("word"));
  EXPECT_EQ(store_.GetString("section"), "");  // a section has no text
  EXPECT_EQ(store_.GetString("missing"), "");
  EXPECT_EQ(store_.GetInt("missing"), 0);
  EXPECT_FALSE(store_.GetBool("missing"));
}

// Read as numbers, 00123 would become 123, 6.70 would become 6.7 and the 30-digit value would not
// fit 64 bits, so their text is kept. 8082 and 6.7 come out the same either way.
TEST_F(ConfigStoreTest, PlainYamlScalarsKeepTheirTextWhenANumberWouldChangeIt) {
  UseFile("config.yaml",
          "vorn:\n  key: 00123\n  api_version: 6.70\n  long: 123456789012345678901234567890\n"
          "  port: 8082\n  version: 6.7\n  blank:\n");
  EXPECT_EQ(store_.GetString("vorn.key"), "00123");
  EXPECT_EQ(store_.GetString("vorn.api_version"), "6.70");
  EXPECT_EQ(store_.GetString("vorn.long"), "123456789012345678901234567890");
  EXPECT_EQ(store_.GetString("vorn.port"), "8082");
  EXPECT_EQ(store_.GetString("vorn.version"), "6.7");
  store_.SetDefault("vorn.blank", "default");
  EXPECT_EQ(store_.GetString("vorn.blank"), "default");  // an empty YAML value sets nothing
}

TEST_F(ConfigStoreTest, EveryReadFormatGivesTheSameValues) {
  struct Case {
    std::string name, text;
  };
  // The rows also vary the spelling: dotted keys stand for nested sections, 9000 may be a number
  // or text, and true may be written 1 or t. The properties row separates with =, a colon and a
  // space, and its backslash joins exam and ple into example. CONFIG.JSON shows that the
  // extension's case does not count.
  const Case cases[] = {
      {"config.yaml", "SCIM:\n  PORT: 9000\n  HOSTNAME: example\nLOGGER_JSON_FORMAT: true\n"},
      {"config.yml", "scim.port: 9000\nscim.hostname: example\nlogger_json_format: \"1\"\n"},
      {"config.json", R"({"Scim":{"Port":9000,"HostName":"example"},"LOGGER_JSON_FORMAT":true})"},
      {"config.toml", "LOGGER_JSON_FORMAT = true\n[scim]\nport = 9000\nhostname = \"example\"\n"},
      {"config.properties",
       "# comment\nscim.port = 9000\nscim.hostname: exam\\\n    ple\nLOGGER_JSON_FORMAT true\n"},
      {"CONFIG.JSON",
       R"({"scim.port":"9000","scim":{"hostname":"example"},"logger_json_format":"t"})"},
  };
  for (const auto& c : cases) {
    ConfigStore store;
    store.SetEnvironment([](const std::string&) { return std::nullopt; });
    store.SetConfigFile(dir_.Write(c.name, c.text));
    auto read = store.ReadInConfig();
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
    EXPECT_EQ(store.GetInt("scim.port"), 9000) << c.name;
    EXPECT_EQ(store.GetString("scim.hostname"), "example") << c.name;
    EXPECT_TRUE(store.GetBool("logger_json_format")) << c.name;
  }
}

// good.yaml sets the port to 1 and the bad files that name a port say 2, so the final check would
// reveal a file that was half taken over.
TEST_F(ConfigStoreTest, UnreadableFilesFailAndLeaveThePreviousValues) {
  UseFile("good.yaml", "scim:\n  port: 1\n");
  std::filesystem::create_directory(dir_.path() / "config.json");
  // Three kinds of failure: text that does not parse, content that is not a map of keys, and
  // extensions the store does not read, hcl among them although the search looks for it.
  const std::pair<std::string, std::string> cases[] = {
      {"bad.yaml", "scim: [unclosed\n"},
      {"bad.json", "{\"scim\": {\"port\": 2}"},
      {"bad.toml", "[scim\nport = 2\n"},
      {"list.yaml", "- a\n- b\n"},  // not a map of keys
      {"scalar.json", "42"},
      {"config.hcl", "scim { port = 2 }\n"},
      {"config.txt", "scim.port=2\n"},
      {"noextension", "scim.port=2\n"},
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const auto& [name, text] : cases) {
    store_.SetConfigFile(dir_.Write(name, text));
    EXPECT_FALSE(store_.ReadInConfig().has_value()) << name;
  }
  store_.SetConfigFile(dir_.path() / "missing.yaml");
  EXPECT_FALSE(store_.ReadInConfig().has_value());
  store_.SetConfigFile(dir_.path() / "config.json");  // a directory
  EXPECT_FALSE(store_.ReadInConfig().has_value());
  // The store itself says nothing; whether to report is its caller's choice.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(store_.GetString("scim.port"), "1");
}

// No content counts as an empty map and not as an error, unlike list.yaml above; UseFile asserts
// that the read succeeds.
TEST_F(ConfigStoreTest, EmptyYamlFileReadsAsNoValues) {
  UseFile("config.yaml", "");
  store_.SetDefault("scim.port", "8080");
  EXPECT_EQ(store_.GetString("scim.port"), "8080");
}

// Folder order beats extension order: with hcl in home and json in work, home/config.hcl is chosen
// although json comes first in the list. Within one folder the list decides, so json wins over
// yaml.
TEST(ConfigSearch, FirstExtensionInOrderInTheFirstFolderThatHasOne) {
  EXPECT_EQ(ConfigStore::SearchExtensions(),
            (std::vector<std::string>{"json", "toml", "yaml", "yml", "properties", "props", "prop",
                                      "hcl"}));
  struct Case {
    std::vector<std::string> home, work;
    std::string expected;  // "" when none is found
  };
  const Case cases[] = {
      {{"yaml", "json"}, {}, "home/config.json"},
      {{"yml", "toml"}, {"json"}, "home/config.toml"},
      {{"yml", "properties"}, {}, "home/config.yml"},
      {{"hcl"}, {"json"}, "home/config.hcl"},
      {{}, {"prop", "props"}, "work/config.props"},
      {{"txt"}, {"ini"}, ""},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::filesystem::create_directory(root.path() / "home");
    std::filesystem::create_directory(root.path() / "work");
    for (const auto& ext : c.home) root.Write("home/config." + ext, "{}");
    for (const auto& ext : c.work) root.Write("work/config." + ext, "{}");
    std::filesystem::create_directory(root.path() / "home" / "config.dir");
    auto found = ConfigStore::FindConfigFile({root.path() / "home", root.path() / "work"});
    if (c.expected.empty()) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value()) << c.expected;
      EXPECT_EQ(*found, root.path() / c.expected);
    }
  }
}

TEST(ConfigSearch, AFolderNamedLikeTheFileIsPassedOver) {
  TempDir root;
  // json comes before yaml in the search order, so the search meets this folder first and has to
  // go on.
  std::filesystem::create_directory(root.path() / "config.json");
  root.Write("config.yaml", "{}");
  EXPECT_EQ(ConfigStore::FindConfigFile({root.path()}), root.path() / "config.yaml");
}

// Links are followed: one to a file counts, one to nowhere does not.
TEST(FileExistsTest, TrueOnlyForExistingNonDirectories) {
  TempDir root;
  const auto file = root.Write("file", "x");
  std::filesystem::create_symlink(file, root.path() / "link");
  std::filesystem::create_symlink(root.path() / "nowhere", root.path() / "dangling");
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(root.path() / "link"));
  EXPECT_FALSE(FileExists(root.path()));
  EXPECT_FALSE(FileExists(root.path() / "missing"));
  EXPECT_FALSE(FileExists(root.path() / "dangling"));
  EXPECT_FALSE(FileExists(""));
}

// The environment adds values only for keys that another source knows, hence UNRELATED is left
// out. Dotted keys come back as nested objects, and a value from the environment stays text:
// server.port is the string "2" although the file holds the number 1.
TEST_F(ConfigStoreTest, AllSettingsMergesEverySourceWithLowerCaseKeys) {
  UseFile("config.yaml",
          "Server:\n  HostName: filehost\n  Port: 1\nEXAMPLE_VAR: from-file\nList: [a, b]\n");
  store_.SetDefault("SCIM.PORT", "8080");
  store_.SetDefault("EXAMPLE_PATH", "/default");
  env_["SERVER.PORT"] = "2";           // a key the file knows
  env_["EXAMPLE_PATH"] = "/from-env";  // a key only the defaults know
  env_["UNRELATED"] = "x";             // known to no source: not included
  store_.Set("scim.port", "9090");

  const Json expected = Json::parse(R"({
    "example_path": "/from-env", "example_var": "from-file", "list": ["a", "b"],
    "scim": {"port": "9090"}, "server": {"hostname": "filehost", "port": "2"}})");
  EXPECT_EQ(store_.AllSettings(), expected) << store_.AllSettings().dump();
}

}  // namespace
}  // namespace platform
