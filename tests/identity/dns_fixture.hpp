// Loopback stand-ins for the identity tests: a DNS-over-HTTPS resolver that answers from a table
// keyed by name and record type, and JSON answers in the resolvers' format.
#pragma once

#include "tests/support/http_server.hpp"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::testing {

struct DnsRecord {
  int type;
  std::string data;
};

// A complete answer with every header member and one "Answer" entry per record.
inline std::string dnsJson(const std::vector<DnsRecord>& records, int status = 0) {
  std::string out = "{\"Status\":" + std::to_string(status) +
                    ",\"TC\":false,\"RD\":true,\"RA\":true,\"AD\":false,\"CD\":false,"
                    "\"Question\":[{\"name\":\"q.example.\",\"type\":1}]";
  if (!records.empty()) {
    out += ",\"Answer\":[";
    for (size_t i = 0; i < records.size(); ++i) {
      if (i > 0) out += ",";
      out += "{\"name\":\"q.example.\",\"type\":" + std::to_string(records[i].type) + ",\"TTL\":300,\"data\":\"" +
             records[i].data + "\"}";
    }
    out += "]";
  }
  return out + "}";
}

// Answers GET <endpoint>?name=N&type=T. A name and type without an entry get NXDOMAIN (status 3,
// no answers).
class DohServer {
 public:
  DohServer() {
    server.setHandler([this](const ReceivedRequest& request) { return answer(request); });
  }

  void set(const std::string& name, const std::string& type, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(name + " " + type, std::move(answer));
  }
  void setRecords(const std::string& name, const std::string& type, const std::vector<DnsRecord>& records) {
    set(name, type, Answer::ok(dnsJson(records)));
  }

  std::string endpoint() const { return server.url("/dns-query"); }

  // "name type" of each query received for `name`, in order.
  std::vector<std::string> queriesFor(std::string_view name) const {
    std::vector<std::string> out;
    for (const ReceivedRequest& request : server.requests()) {
      auto query = parse(request.target);
      if (query.first == name) out.push_back(query.first + " " + query.second);
    }
    return out;
  }

  HttpServer server;

 private:
  static std::pair<std::string, std::string> parse(std::string_view target) {
    auto value = [&](std::string_view key) {
      size_t at = target.find(key);
      if (at == std::string_view::npos) return std::string();
      std::string_view rest = target.substr(at + key.size());
      return std::string(rest.substr(0, rest.find('&')));
    };
    return {value("?name="), value("&type=")};
  }

  Answer answer(const ReceivedRequest& request) {
    if (!request.target.starts_with("/dns-query?")) return Answer::withStatus(404);
    auto [name, type] = parse(request.target);
    std::lock_guard lock(mutex_);
    auto it = answers_.find(name + " " + type);
    if (it == answers_.end()) return Answer::ok(dnsJson({}, 3));
    return it->second;
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

}  // namespace kelvarin::testing
