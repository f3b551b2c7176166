/*
 * Builds the server's parts in dependency order, runs them and takes them down again. start()
 * loads the scenario and opens the log first, since the service, admin interface and feeder are
 * handed the log's raw pointer; it then binds every address, starts the feeder and only last
 * starts the front ends. A failure after the service exists goes through stop(), which checks for
 * parts not built yet and runs again from the destructor.
 */
#include "server/ReferenceServer.h"

#include "protocol/ByteSource.h"
#include "server/ExchangeLog.h"
#include "server/ScenarioParser.h"

namespace mrv::server {
namespace {

// "conf/a.txt" gives "conf"; a bare "a.txt" gives an empty base, and the parser then leaves
// relative folders as written.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

ReferenceServer::ReferenceServer(ServerOptions options) : options_(std::move(options)) {}

ReferenceServer::~ReferenceServer() {
  stop();
}

bool ReferenceServer::start(std::string& error) {
  Scenario scenario;
  if (!loadScenario(scenario, error)) return false;
  if (!options_.logPath.empty() && !(log_ = JsonLog::open(options_.logPath, error))) return false;
  for (const std::string& folder : options_.pulseFolders) {
    PulseSupply supply;
    supply.kind = PulseSupply::Kind::kFolder;
    supply.folder = folder;
    supply.origin = "--pulse-folder " + folder;
    scenario.pulses.push_back(std::move(supply));
  }
  service_ = std::make_unique<UpdateService>(options_.service, scenario.steps, log_.get());
  if (!options_.frontEnd.adminPrefix.empty()) {
    protocol::ByteSourceRules rules;
    // Admin orders get their own rules with allowFiles off; the scenario file and --line keep its
    // default.
    rules.allowFiles = false;
    admin_ = std::make_unique<AdminApi>(*service_, ScenarioParser(rules), log_.get());
  }
  feeder_ =
      std::make_unique<PulseFeeder>(*service_, scenario.pulses, options_.folderPoll, log_.get());
  if (!listen(error) || !feeder_->start(error)) {
    stop();
    return false;
  }
  for (auto& frontEnd : frontEnds_) {
    if (!frontEnd->start(error)) {
      stop();
      return false;
    }
  }
  running_ = true;
  logStart(scenario);
  return true;
}

bool ReferenceServer::loadScenario(Scenario& scenario, std::string& error) const {
  std::vector<std::string> errors;
  if (!options_.scenarioPath.empty()) {
    std::string text;
    if (!protocol::ByteSource::readFile(options_.scenarioPath, text, error)) return false;
    protocol::ByteSourceRules rules;
    rules.baseFolder = folderOf(options_.scenarioPath);
    ScenarioParser(rules).parse(text, options_.scenarioPath, scenario, errors);
  }
  // Runs even after faults in the file and adds to the same list, so one start reports the faults
  // of both.
  ScenarioParser().parse(joinedLines(options_.scenarioLines), "--line", scenario, errors);
  if (errors.empty()) return true;
  error = "the scenario has faults:";
  for (const std::string& fault : errors) error += "\n  " + fault;
  return false;
}

bool ReferenceServer::listen(std::string& error) {
  int port = options_.port;
  for (const std::string& address : options_.addresses) {
    auto frontEnd = std::make_unique<HttpFrontEnd>(*service_, admin_.get(), options_.frontEnd);
    if (!frontEnd->bind(address, port, error)) return false;
    // With port 0 the first bind picks a free port, say 40000, and the later addresses are then
    // asked for 40000 too.
    port = frontEnd->port();
    frontEnds_.push_back(std::move(frontEnd));
  }
  port_ = port;
  return true;
}

void ReferenceServer::logStart(const Scenario& scenario) const {
  if (!log_) return;
  std::string addresses = "[";
  for (const auto& frontEnd : frontEnds_) {
    addresses += (addresses.size() > 1 ? "," : "") + JsonLine::quoted(frontEnd->address());
  }
  JsonLine line = ExchangeLog::event("start");
  line.raw("addresses", addresses + "]").number("port", port_);
  line.number("steps", int64_t(scenario.steps.size()));
  // The feeder has started by now, so pulses it has already published are counted.
  line.number("pulses", int64_t(service_->status().pulses));
  log_->write(line.finish());
}

void ReferenceServer::stop() {
  if (feeder_) feeder_->stop();
  if (service_) service_->stop();
  for (auto& frontEnd : frontEnds_) frontEnd->stop();
  frontEnds_.clear();
  // running_ is set only at the end of start(), so a failed start or a second stop() writes no
  // stop line.
  if (running_ && log_) {
    JsonLine line = ExchangeLog::event("stop");
    log_->write(line.finish());
  }
  running_ = false;
  flushLog();
}

void ReferenceServer::flushLog() {
  if (log_) log_->flush();
}

}  // namespace mrv::server
