// tftpsvc: the service "VarnelTFTP" around the unicast engine. The program
// takes "install" or "remove" after '-' or '/'; otherwise it hands its main
// thread to the service layer, which runs ServiceMain and the control handler.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/svc.h"
#include "tftp/host.h"
#include "tftp/log.h"
#include "tftp/multicast.h"
#include "tftp/settings.h"
#include "tftp/unicast.h"

namespace tftp {

inline constexpr const char* kServiceName = "VarnelTFTP";
inline constexpr const char* kServiceDisplayName = "Varnel TFTP";
inline constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// How often a stop or pause that waits for downloads reports its progress.
inline constexpr auto kCheckpointWait = std::chrono::seconds(2);
// A stop or pause waits for downloads that progress, and ends those whose
// client has not answered for this many 100 ms ticks (5 s: longer than a
// retransmission interval of the default settings, far shorter than the
// longest time-out a client may ask for).
inline constexpr uint32_t kSilentTicks = 50;
inline constexpr auto kSilenceCheck = std::chrono::milliseconds(250);
// The longest a stop or pause waits for downloads; those still live then end
// as aborted. Well inside the 30 s that svcctl, the package scripts and the
// remove verb give a stop.
inline constexpr auto kDownloadWaitLimit = std::chrono::seconds(20);

// The event source's record in the machine settings (message file: the
// program itself; error, warning and information). Written at every start of
// the program; never removed. False when it could not be written.
bool RegisterEventSource(const std::string& programPath);

// The two verbs. Both fail silently, as a service installer's steps do.
// -install may name the account the service runs as and the capabilities it
// keeps there ("-install --account _ovalgate --capabilities
// cap_net_bind_service"); the record is made with them. A record that exists
// already is kept as it is. Returns svc::CreateService's result.
long InstallService(const std::string& programPath, const svc::ServiceConfig& account = {});
// Stops the service when it runs (waiting up to about 31 s, then reporting
// that it could not stop when switched on) and deletes it.
void RemoveService(const KeyOpener& openKey, CEventLogReporter& reporter);

// The program: the verbs, or the service dispatcher. Returns 0, except for
// -install with an option that is not right (an unknown option, an account
// that does not exist, an unknown capability): said on standard error, 1.
int ProgramMain(const std::vector<std::string>& args);

class TftpService {
public:
    TftpService(const clk::Clock& clock, KeyOpener openKey, CEventLogReporter& reporter);
    // New connections read their settings again only when the stamp changes.
    void ReadSettingsOnChange(StampReader stamp) { host_.SetStampReader(std::move(stamp)); }

    void ServiceMain(const std::vector<std::string>& args);
    void ControlHandler(svc::DWORD control);

private:
    void SetStatus(svc::DWORD state, svc::DWORD win32, svc::DWORD checkpoint, svc::DWORD accepted,
                   svc::DWORD specific);
    // False with `code` set when the engine could not start, or with
    // `unreadable` set (the event's words: the file and the reason) when the
    // settings exist but could not be read, or are missing with nothing to
    // stand in for them: the service then never serves.
    bool StartEngine(int& code, std::string& unreadable);
    // Waits until no download is live, raising the checkpoint of `state`
    // every 2 seconds, for kDownloadWaitLimit at most. New requests are
    // refused from its start.
    void WaitForDownloads(svc::DWORD state, svc::DWORD accepted);
    void Stop();
    void Pause();
    void Continue();

    KeyOpener openKey_;
    CEventLogReporter& reporter_;
    ServiceHost host_;
    UnicastEngine engine_;
    MulticastEngine multicast_{host_};
    DescriptorBudget descriptors_;  // shared by both engines' transfers

    svc::StatusHandle status_ = 0;
    std::mutex statusMu_;
    svc::DWORD currentState_ = svc::SERVICE_STOPPED;

    std::mutex handlerMu_;  // one control at a time, also SIGTERM's stop
    bool paused_ = false;
    bool stopped_ = false;

    std::mutex stopMu_;     // the stop event: ServiceMain waits on it
    std::condition_variable stopCv_;
    bool stopSignalled_ = false;
};

}  // namespace tftp
