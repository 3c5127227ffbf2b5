// The server process on the wire: compressed bodies, limits, hostile
// clients, the shared secret. Every load loop is bounded in count and time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>

#include "http/body_stream.h"
#include "packets.h"
#include "raw_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace kvr {
namespace {

using testing::CommandResult;
using testing::RunServerCommand;
using testing::ServerProcess;

const bool kIgnoreBrokenPipes = (signal(SIGPIPE, SIG_IGN), true);

const char* const kModule = "/kvr61400.rdmImportOFX";

std::string Call(const std::string& method, const nlohmann::json& params, int id = 7) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
      .dump();
}

// A database with account 003 of bank 237, number 55.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandResult added =
        RunServerCommand({"conta", "add", "--codigo", "003", "--banco", "237", "--agencia", "1",
                          "--conta", "55", "--tipo", "C", "--db", db_});
    ASSERT_EQ(0, added.code) << added.err;
  }

  std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
    auto server = std::make_unique<ServerProcess>(db_, std::move(extra));
    server->Start();
    return server;
  }

  testing::TempDir dir_;
  std::string db_ = dir_.File("wire.db");
};

// What came back for one request: status and the JSON-RPC error message, or
// the first account code of a GetContaCorrente result.
struct Outcome {
  int status = 0;
  std::string text;
};

Outcome Post(int port, const std::string& body, const httplib::Headers& headers = {}) {
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(20, 0);
  auto reply = http.Post(kModule, headers, body, "application/json");
  if (!reply) return {0, "sem resposta"};
  if (reply->body.empty()) return {reply->status, ""};
  nlohmann::json answer = nlohmann::json::parse(reply->body, nullptr, false);
  if (answer.is_discarded()) return {reply->status, "não JSON: " + reply->body.substr(0, 80)};
  if (answer.contains("error")) return {reply->status, answer["error"]["message"]};
  return {reply->status, answer["result"]["rows"][0][0].get<std::string>()};
}

TEST_F(WireTest, GzipBodiesAreInflatedAsTheyAreReadAndCapped) {
  auto server = Start({"--max-inflated", "1"});
  const std::string call = Call("GetContaCorrente", {"237", "0055"});
  const std::string gzip_call = server::GzipCompress(call);
  // 2 MiB of blanks after the call inflate past the 1 MiB cap from 10 KiB.
  const std::string bomb = server::GzipCompress(call + std::string(2u << 20, ' '));
  ASSERT_LT(bomb.size(), 16000u);
  const httplib::Headers gzip = {{"Content-Encoding", "gzip"}};
  struct Case {
    const char* what;
    std::string body;
    httplib::Headers headers;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"gzip", gzip_call, gzip, 200, "003"},
      {"gzip, any case", gzip_call, {{"Content-Encoding", "GZip"}}, 200, "003"},
      {"two gzip members", server::GzipCompress(call.substr(0, 20)) + server::GzipCompress(call.substr(20)),
       gzip, 200, "003"},
      {"plain", call, {}, 200, "003"},
      {"identity", call, {{"Content-Encoding", "identity"}}, 200, "003"},
      {"bomb", bomb, gzip, 413,
       "Requisição recusada: o corpo descompactado passa do limite de 1 MiB."},
      {"not gzip", call, gzip, 400,
       "O corpo da requisição declara Content-Encoding gzip, mas não é um gzip válido."},
      {"gzip cut short", gzip_call.substr(0, gzip_call.size() - 6), gzip, 400,
       "O corpo da requisição declara Content-Encoding gzip, mas não é um gzip válido."},
      {"other coding", call, {{"Content-Encoding", "br"}}, 415,
       "Codificação de conteúdo \"br\" não aceita; envie o corpo sem codificação ou em gzip."},
  };
  for (const Case& c : cases) {
    Outcome outcome = Post(server->Port(), c.body, c.headers);
    EXPECT_EQ(c.status, outcome.status) << c.what;
    EXPECT_EQ(c.text, outcome.text) << c.what;
  }
}

using RawConnection = testing::RawClient;

std::string HttpPost(const std::string& body, const std::string& extra_headers = "") {
  return "POST /kvr61400.rdmImportOFX HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/json\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A value of /proc/PID/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

TEST_F(WireTest, ServeRefusesToStartWhereItWouldBeUnsafeOrShared) {
  auto first = Start();
  const std::string port = std::to_string(first->Port());
  const std::string token = dir_.File("segredo");
  std::ofstream(token) << "um segredo compartilhado\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1:" + port}, 1,
       "kvr61400-server: porta 127.0.0.1:" + port +
           " já está em uso; encerre o outro servidor ou escolha outra porta com --listen.\n"},
      {{"--listen", "0.0.0.0:0"}, 64,
       "kvr61400-server: recuso ouvir em 0.0.0.0:0 sem TLS: fora da interface local (127.0.0.1, "
       "::1) as chamadas levam extratos e chaves de acesso. Passe --tls-cert ARQUIVO --tls-key "
       "ARQUIVO (PEM), ou --sem-tls se um proxy TLS atende na frente deste servidor. Veja "
       "kvr61400-server serve --help.\n"},
      {{"--listen", "[::]:0"}, 64,
       "kvr61400-server: recuso ouvir em [::]:0 sem TLS: fora da interface local (127.0.0.1, "
       "::1) as chamadas levam extratos e chaves de acesso. Passe --tls-cert ARQUIVO --tls-key "
       "ARQUIVO (PEM), ou --sem-tls se um proxy TLS atende na frente deste servidor. Veja "
       "kvr61400-server serve --help.\n"},
      {{"--listen", ":0"}, 64,
       "kvr61400-server: recuso ouvir em :0 sem TLS: fora da interface local (127.0.0.1, "
       "::1) as chamadas levam extratos e chaves de acesso. Passe --tls-cert ARQUIVO --tls-key "
       "ARQUIVO (PEM), ou --sem-tls se um proxy TLS atende na frente deste servidor. Veja "
       "kvr61400-server serve --help.\n"},
      {{"--listen", "::1:0"}, 64,
       "kvr61400-server: endereço IPv6 em --listen vai entre colchetes: [::1]:8061, não "
       "\"::1:0\". Veja kvr61400-server serve --help.\n"},
      {{"--token-file", dir_.File("nenhum")}, 1,
       "kvr61400-server: não foi possível ler o arquivo de segredo \"" + dir_.File("nenhum") +
           "\": No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--db", dir_.File("outro.db")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult result = RunServerCommand(args);
    EXPECT_EQ(c.code, result.code) << c.args[1];
    EXPECT_EQ(c.err, result.err) << c.args[1];
  }
  // The first server still answers.
  EXPECT_EQ("003", Post(first->Port(), Call("GetContaCorrente", {"237", "55"})).text);
}

TEST_F(WireTest, WithASecretEveryRequestMustCarryIt) {
  const std::string token = dir_.File("segredo");
  std::ofstream(token) << "  s3gr3d0-compartilhado-longo \r\n";
  chmod(token.c_str(), 0600);
  auto server = Start({"--token-file", token});
  const std::string call = Call("GetContaCorrente", {"237", "55"});
  const std::string missing =
      "Acesso negado: o servidor exige o segredo compartilhado (cabeçalho Authorization: "
      "Bearer).";
  const std::string wrong = "Acesso negado: o segredo informado não confere com o do servidor.";
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"none", {}, 401, missing},
      {"other scheme", {{"Authorization", "Basic czNncjNkMA=="}}, 401, missing},
      {"wrong", {{"Authorization", "Bearer s3gr3d0-compartilhado-lONGO"}}, 401, wrong},
      {"prefix", {{"Authorization", "Bearer s3gr3d0"}}, 401, wrong},
      {"longer", {{"Authorization", "Bearer s3gr3d0-compartilhado-longo2"}}, 401, wrong},
      {"right", {{"Authorization", "Bearer s3gr3d0-compartilhado-longo"}}, 200, "003"},
      {"right, scheme in any case", {{"Authorization", "bearer s3gr3d0-compartilhado-longo"}}, 200,
       "003"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Post(server->Port(), call, c.headers);
    EXPECT_EQ(c.status, outcome.status) << c.what;
    EXPECT_EQ(c.text, outcome.text) << c.what;
  }
  // The connect check too.
  httplib::Client http("127.0.0.1", server->Port());
  auto check = http.Get("/");
  ASSERT_TRUE(check);
  EXPECT_EQ(401, check->status);
  EXPECT_EQ("Bearer realm=\"kvr61400\"", check->get_header_value("WWW-Authenticate"));
  check = http.Get("/", {{"Authorization", "Bearer s3gr3d0-compartilhado-longo"}});
  ASSERT_TRUE(check);
  EXPECT_EQ(200, check->status);
  // Failed attempts are logged with the client's address; no call ran.
  auto is_call = [](const std::string& line) { return line.find(" ms") != std::string::npos; };
  const std::vector<std::string> log = server->LogWhen([&](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), is_call) >= 2;
  });
  int refused = 0, calls = 0;
  for (const std::string& line : log) {
    if (line.rfind("kvr61400-server: 127.0.0.1:", 0) == 0 &&
        line.find("POST /kvr61400.rdmImportOFX (segredo errado): Acesso negado") !=
            std::string::npos)
      ++refused;
    if (is_call(line)) ++calls;
  }
  EXPECT_EQ(3, refused);
  EXPECT_EQ(2, calls);
}

TEST_F(WireTest, ListensOnIpv6Loopback) {
  auto server = Start({"--listen", "[::1]:0"});
  httplib::Client http("::1", server->Port());
  auto reply = http.Get("/");
  ASSERT_TRUE(reply);
  EXPECT_EQ("kvr61400-server: kvr61400.rdmImportOFX\n", reply->body);
}

TEST_F(WireTest, SlowClientsNeitherStallTheOthersNorStayForever) {
  auto server = Start({"--timeout", "2"});
  // A hundred clients that send part of their headers and then nothing.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->Port()));
    ASSERT_TRUE(slow.back()->Send("POST /kvr61400.rdmImportOFX HTTP/1.1\r\nHost: 127.0.0.1\r\n"))
        << i;
  }
  // And one that declares a body and sends a trickle of it.
  RawConnection trickle(server->Port());
  ASSERT_TRUE(trickle.Send(
      "POST /kvr61400.rdmImportOFX HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{"));
  const auto start = std::chrono::steady_clock::now();
  httplib::Client http("127.0.0.1", server->Port());
  http.set_read_timeout(2, 0);
  http.set_connection_timeout(2, 0);
  auto reply = http.Post(kModule, Call("GetContaCorrente", {"237", "55"}), "application/json");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply);
  EXPECT_EQ(200, reply->status);
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  // Their deadline (2 s) passes; the server closes them all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int closed = 0;
  for (auto& connection : slow) {
    connection->ReadUntil(deadline);
    closed += connection->Closed() ? 1 : 0;
  }
  EXPECT_EQ(100, closed);
  for (int i = 0; i < 3 && !trickle.Closed(); ++i) {
    trickle.Send(" ");
    trickle.ReadUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  EXPECT_TRUE(trickle.Closed());
}

TEST_F(WireTest, FiveHundredCallsAtOnceAreAllAnswered) {
  auto server = Start();
  const std::string request = HttpPost(Call("GetContaCorrente", {"237", "55"}));
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 500; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server->Port()));
    ASSERT_TRUE(clients.back()->Open()) << i;
  }
  for (auto& client : clients) ASSERT_TRUE(client->Send(request));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int answered = 0;
  for (auto& client : clients) {
    const std::string reply = client->ReadUntil(deadline);
    if (reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("\"003\"") != std::string::npos)
      ++answered;
  }
  EXPECT_EQ(500, answered);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(WireTest, ABodyOfEmptyRowsTakesLittleMoreMemoryThanItself) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory would be measured";
  auto server = Start();
  // 20 MB of empty rows, once after the columns and once before them.
  const std::string rows = "[" + [] {
    std::string many;
    many.reserve(20u << 20);
    for (int i = 0; i < 6'900'000; ++i) many += "[],";
    return many;
  }() + "[]]";
  const std::string header = testing::Header().dump();
  const std::string fields = testing::MovementFields().dump();
  const std::string after = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ValidExtrato\",\"params\":[" +
                            header + ",{\"fields\":" + fields + ",\"rows\":" + rows + "}]}";
  const std::string before = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ValidExtrato\",\"params\":[" +
                             header + ",{\"rows\":" + rows + ",\"fields\":" + fields + "}]}";
  const long rss_kib = StatusKiB(server->Pid(), "VmRSS");
  const std::string refused =
      "Requisição recusada: um texto, um número ou um trecho sem textos nem números passa de 1 "
      "MiB.";
  EXPECT_EQ(refused, Post(server->Port(), after).text);
  EXPECT_EQ(refused, Post(server->Port(), before).text);
  // Below that run, the same packet is refused for its first row.
  std::string rows_300k = "[";
  for (int i = 0; i < 300'000; ++i) rows_300k += "[],";
  rows_300k += "[]]";
  EXPECT_EQ("A linha 1 do pacote de movimentos tem 0 valores; esperados 13.",
            Post(server->Port(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ValidExtrato\","
                                 "\"params\":[" + header + ",{\"rows\":" + rows_300k +
                                 ",\"fields\":" + fields + "}]}")
                .text);
  const long peak_kib = StatusKiB(server->Pid(), "VmHWM");
  const long body_kib = static_cast<long>(after.size() / 1024);
  RecordProperty("body_kib", std::to_string(body_kib));
  RecordProperty("growth_kib", std::to_string(peak_kib - rss_kib));
  EXPECT_LT(peak_kib - rss_kib, 4 * body_kib) << "grew from " << rss_kib << " KiB to " << peak_kib;
}

TEST_F(WireTest, RequestsAreReadStrictlyAndEchoedSafely) {
  auto server = Start();
  const std::string call = Call("GetContaCorrente", {"237", "55"});
  const nlohmann::json header = testing::Header();
  const nlohmann::json movements = testing::Movements({testing::Mov{.account = "003"}});
  nlohmann::json header_003 = header;
  header_003["rows"][0][0] = "003";
  std::string deep = "[1]";
  for (int i = 0; i < 70; ++i) deep = "[" + deep + "]";
  const std::string not_json = "A requisição não é um JSON válido.";
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"NUL and garbage after the call", call + std::string("\0garbage", 8), 200, not_json},
      {"NUL after the call", call + std::string(1, '\0'), 200, not_json},
      {"a second value", call + " " + call, 200, not_json},
      {"garbage", call + "x", 200, not_json},
      {"blanks after", call + " \r\n\t", 200, "003"},
      {"too deep",
       R"({"jsonrpc":"2.0","id":1,"method":"GetContaCorrente","params":[)" + deep + "]}", 200,
       "A requisição passa de 64 níveis de listas e objetos."},
      {"id of another type",
       R"({"jsonrpc":"2.0","id":{"a":1},"method":"GetContaCorrente","params":["237","55"]})", 200,
       "O id da requisição deve ser um texto ou um número de até 256 caracteres, ou nulo."},
      {"id too long",
       R"({"jsonrpc":"2.0","id":")" + std::string(300, 'i') +
           R"(","method":"GetContaCorrente","params":["237","55"]})",
       200, "O id da requisição deve ser um texto ou um número de até 256 caracteres, ou nulo."},
      {"member twice",
       R"({"jsonrpc":"2.0","id":1,"method":"GetContaCorrente","method":"X","params":["237","55"]})",
       200, "A requisição repete o membro \"method\"."},
      {"notification", R"({"jsonrpc":"2.0","method":"GetContaCorrente","params":["237","55"]})",
       204, ""},
      {"notification of an unknown method", R"({"jsonrpc":"2.0","method":"Apagar","params":[]})",
       204, ""},
      {"method after the params",
       R"({"jsonrpc":"2.0","params":["237","55"],"id":1,"method":"GetContaCorrente"})", 200, "003"},
      {"rows before the columns",
       nlohmann::json{
           {"jsonrpc", "2.0"},
           {"id", 1},
           {"method", "ValidExtrato"},
           {"params", {header_003, {{"rows", movements["rows"]}, {"fields", movements["fields"]}}}}}
           .dump(),
       200, "true"},
  };
  for (const Case& c : cases) {
    httplib::Client http("127.0.0.1", server->Port());
    auto reply = http.Post(kModule, c.body, "application/json");
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(c.status, reply->status) << c.what;
    std::string text;
    if (!reply->body.empty()) {
      nlohmann::json answer = nlohmann::json::parse(reply->body);
      text = answer.contains("error") ? answer["error"]["message"].get<std::string>()
             : answer["result"].is_boolean() ? answer["result"].dump()
                                            : answer["result"]["rows"][0][0].get<std::string>();
    }
    EXPECT_EQ(c.text, text) << c.what;
  }

  // A method name that would forge a log line, and one of 47 MB.
  const std::string forged = "Get\nkvr61400-server: ValidExtrato conta=001 linhas=1 true 1.0 ms";
  EXPECT_EQ("Método \"Get\nkvr61400-server: ValidExtrato conta=001 linhas=1 true 1....\" "
            "desconhecido no módulo kvr61400.rdmImportOFX.",
            Post(server->Port(), Call(forged, nlohmann::json::array())).text);
  EXPECT_EQ("Método \"" + std::string(60, 'M') +
                "...\" desconhecido no módulo kvr61400.rdmImportOFX.",
            Post(server->Port(), Call(std::string(1'000'000, 'M'), nlohmann::json::array())).text);
  Outcome huge =
      Post(server->Port(), Call(std::string(47'000'000, 'M'), nlohmann::json::array()));
  EXPECT_EQ(413, huge.status);
  EXPECT_EQ("Requisição recusada: um texto, um número ou um trecho sem textos nem números passa "
            "de 1 MiB.",
            huge.text);
  std::vector<std::string> log = server->Log();
  size_t longest = 0;
  for (const std::string& line : log) {
    longest = std::max(longest, line.size());
    EXPECT_NE(0u, line.rfind("kvr61400-server: ValidExtrato conta=001", 0)) << line;
  }
  EXPECT_LT(longest, 1000u);
  EXPECT_NE(log.end(), std::find_if(log.begin(), log.end(), [](const std::string& line) {
              return line.rfind("kvr61400-server: sem chave em 127.0.0.1: Get\\nkvr61400-server: "
                                "ValidExtrato",
                                0) == 0;
            }));
}

TEST_F(WireTest, IdsComeBackExactlyAsSent) {
  auto server = Start();
  struct Case {
    std::string id;      // as the request writes it
    std::string echoed;  // as the answer must write it
  };
  const Case cases[] = {
      {"12345678901234567890123", "12345678901234567890123"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"1.10", "1.10"},
      {"1E2", "1E2"},
      {"-0", "-0"},
      {R"("x\u0041\"")", R"("xA\"")"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    for (const char* method : {"GetContaCorrente", "Apagar"}) {  // a result and an error
      const std::string body = R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":")" + method +
                               R"(","params":["237","55"]})";
      httplib::Client http("127.0.0.1", server->Port());
      auto reply = http.Post(kModule, body, "application/json");
      ASSERT_TRUE(reply) << c.id;
      // The id member wherever it stands, ended there.
      const std::string member = "\"id\":" + c.echoed;
      const size_t at = reply->body.find(member);
      const char after = at == std::string::npos ? '\0' : reply->body[at + member.size()];
      EXPECT_TRUE(after == ',' || after == '}') << c.id << " " << method << ": " << reply->body;
    }
  }
}

}  // namespace
}  // namespace kvr
