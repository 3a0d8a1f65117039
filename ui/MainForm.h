#pragma once

#include "net/HttpClient.h"
#include "platform/NamedObjects.h"
#include "platform/Thread.h"
#include "ui/InstanceState.h"

#include <QEvent>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QBuffer;
class QLabel;
class TBxUserProfile;
class TMonitorThread;

// Posted by the window to itself when it was created with an audition file; it arrives once
// the message loop runs and starts the playback run.
inline constexpr QEvent::Type WM_APP_START = QEvent::Type(0x8000);

// The program's main window: a borderless panel that stays on top of other windows. It is
// published in the window directory (its handle is the application window's user data), so
// that a newer instance can open at its position.
class TFormMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int FormWidth = 422;
    static constexpr int FormHeight = 138;

    // instance: the coordination state of this process; it must outlive the window.
    explicit TFormMain(TInstanceState& instance, QWidget* parent = nullptr);
    ~TFormMain() override;

    TInstanceState& Instance() const { return instance_; }
    // This window's handle in the window directory (0 when it could not be published).
    WindowHandle Handle() const { return window_.handle(); }

    // State read by the monitor thread from its own thread; written by the main thread.
    std::atomic<bool> AutoClose{false};      // started with a file: close once nothing is left to do
    std::atomic<bool> Busy{false};           // a playback run is preparing
    std::atomic<bool> WatchTakeOver{false};  // step aside when the instance atom disappears
    std::atomic<bool> Starting{false};       // the player is being started
    std::atomic<bool> Failed{false};         // the playback run ended with an error message
    std::atomic<int> BlinkCount{0};          // download-mark blink counter
    int PlayMarkFrame = -1;                  // play-mark frame, -1 = start frame next (main thread)

    // The running monitor thread, or null. The thread sets it when it starts and clears it as
    // its last act.
    TMonitorThread* MonitorThread() const { return monitorThread_.load(); }

    // A player exists and plays. The window holds no player, so nothing plays.
    bool IsPlaying() const { return false; }

    // The playback run for one audition file.
    void PlayVavadiza(const QString& path);

    // Hands the proxy of the own settings, else the system's, to HTTP. Runs when the window
    // is created and before every playback run.
    void proxySetup();
    // Reads the audition file into the four fields below and types title and artist into
    // SongTitle and ArtistName. Errors are raised for the caller to show.
    void ReadVavadizaFile(const QString& path);
    // Downloads the audition data at VavadizaUrl and returns the MIDI member in memory;
    // the caller owns the stream. Raises the one download failure message.
    std::unique_ptr<QBuffer> DownloadVavadizaData();

    // Components.
    TBxUserProfile* UserProfile = nullptr;  // "Karvell\LumoVavadiza"; owned as a child
    THttpClient HTTP;
    QLabel* SongTitle = nullptr;
    QLabel* ArtistName = nullptr;

    // The audition file's texts and play limit (seconds, 0 = none).
    QString VavadizaTitle;
    QString VavadizaArtist;
    QString VavadizaUrl;
    int PlayLimit = 0;

    // Window updates that the monitor thread has run on the main thread. They do not process
    // pending events themselves: a close handled inside them would wait for the monitor
    // thread while the monitor thread waits for them.
    void HideWindow();
    void UpdateMarks();

signals:
    // The window has closed; the message loop ends.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class TMonitorThread;

    void CreateComponents();
    void FormCreate();
    void FormClose();
    void WMAppStart();
    // Waits until no other instance holds the play mutex. False when the window closed
    // meanwhile.
    bool TakePlayMutex();
    // Waits while the previous instance's application window still exists. False when the
    // window closed meanwhile.
    bool WaitForPreviousWindow();
    void StopMonitorThread();
    void publishGeometry();

    void monitorStarted(TMonitorThread* thread);
    void monitorEnded();

    TInstanceState& instance_;
    WindowEntry window_;
    std::atomic<TMonitorThread*> monitorThread_{nullptr};
    // Held while the monitor thread clears monitorThread_ and while the window asks it to
    // terminate, so that the window never touches a thread that has freed itself.
    std::mutex monitorMutex_;
    bool closed_ = false;
};

// Watches the instance atom and the window's state in cycles of 350 to 650 ms: makes the
// window step aside when a newer instance has taken over, closes it when its playback run
// has ended, and has the window's status marks updated. Runs from its construction and frees
// itself when it ends.
class TMonitorThread : public TThread {
public:
    explicit TMonitorThread(TFormMain* form);
    ~TMonitorThread() override;

protected:
    void Execute() override;

private:
    TFormMain* Form;
};
