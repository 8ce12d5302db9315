/*
 * Reports changes in key folders through one inotify descriptor shared by the process. Arming a
 * request puts watches on the key's folder and, if asked, on the folders below it; a detached
 * thread reads the events, matches them to the requests and runs the callbacks of those that fire.
 * A request gives one callback: it is removed when it fires or when its owner ends it. One mutex
 * guards the requests and the watch table, and callbacks run after it is released, so they can arm
 * a new request without a deadlock.
 */
#include "registry/notify.h"

#include "registry/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::registry {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW are conditions, not events: adding a watch fails for a path that
// is no folder or whose last part is a link.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The folders in a key's folder, its sub-keys. A link is no key (listing the
// sub-keys leaves it out too), so none is followed: a link to the root folder
// took a subtree watch through the whole file system.
std::vector<std::string> ChildFolders(const std::string& folder)
{
    std::vector<std::string> children;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return children;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // A failed fdopendir leaves the descriptor with the caller.
        close(fd);
        return children;
    }
    for (const std::string& name : FolderNamesIn(dir))
        children.push_back(folder + "/" + name);
    return children;
}

class Watcher {
public:
    static Watcher& Instance()
    {
        static Watcher* watcher = new Watcher; // never destroyed: its thread runs until exit
        return *watcher;
    }

    LONG Arm(uintptr_t owner, const std::string& folder, bool subtree, DWORD filter, ChangeCallback callback)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (fd_ < 0)
            return ERROR_NOT_ENOUGH_QUOTA;
        Request request;
        request.owner = owner;
        request.subtree = subtree;
        request.filter = filter;
        request.callback = std::move(callback);
        request.rootWd = AddWatch(folder);
        // AddWatch returns at once on failure, so errno is still the one inotify_add_watch set.
        if (request.rootWd < 0)
            return errno == ENOENT ? ERROR_KEY_DELETED : ERROR_NOT_ENOUGH_QUOTA;
        request.wds.push_back(request.rootWd);
        if (subtree)
            AddSubtree(folder, request);
        requests_.push_back(std::move(request));
        return ERROR_SUCCESS;
    }

    // Runs the callbacks of the ended requests too, although nothing changed in their folders.
    void End(uintptr_t owner)
    {
        std::vector<ChangeCallback> fired;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = requests_.begin(); it != requests_.end();) {
                if (it->owner == owner) {
                    fired.push_back(std::move(it->callback));
                    ReleaseWatches(*it);
                    it = requests_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& cb : fired)
            cb();
    }

private:
    struct Request {
        uintptr_t owner = 0;
        bool subtree = false;
        DWORD filter = 0;
        ChangeCallback callback;
        int rootWd = -1;
        // One entry for each reference this request took in dirs_, the root's included, so that
        // ReleaseWatches gives back as many as were taken.
        std::vector<int> wds;
    };
    // inotify returns the same number for a folder that is already watched, so requests share this
    // record and `refs` counts their claims.
    struct Dir {
        std::string path;
        int refs = 0;
    };

    Watcher()
    {
        fd_ = inotify_init1(IN_CLOEXEC);
        if (fd_ >= 0)
            std::thread([this] { Run(); }).detach();
    }

    int AddWatch(const std::string& path)
    {
        int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
        if (wd < 0)
            return -1;
        Dir& dir = dirs_[wd];
        dir.path = path;
        ++dir.refs;
        return wd;
    }

    // The key's folders below `folder`, a level of folders at a time rather
    // than a call per level.
    void AddSubtree(const std::string& folder, Request& request)
    {
        std::unordered_set<int> watched(request.wds.begin(), request.wds.end());
        std::vector<std::string> pending = ChildFolders(folder);
        while (!pending.empty()) {
            const std::string child = std::move(pending.back());
            pending.pop_back();
            // Watched before its sub-folders are listed: one made earlier is in the list, and one
            // made later raises an event. In the other order, one made in between would be missed.
            int wd = AddWatch(child);
            if (wd < 0)
                continue;
            // This request already covers the folder, so the reference AddWatch just took is given
            // back; it gets no entry in `wds`.
            if (!watched.insert(wd).second) {
                --dirs_[wd].refs;
                continue;
            }
            request.wds.push_back(wd);
            for (std::string& below : ChildFolders(child))
                pending.push_back(std::move(below));
        }
    }

    void ReleaseWatches(const Request& request)
    {
        for (int wd : request.wds) {
            auto it = dirs_.find(wd);
            if (it == dirs_.end())
                continue;
            // The kernel's watch goes only with the last reference, since other requests may still
            // depend on it.
            if (--it->second.refs <= 0) {
                inotify_rm_watch(fd_, wd);
                dirs_.erase(it);
            }
        }
    }

    static bool HasValues(const std::string& folder)
    {
        std::vector<std::string> pending { folder };
        while (!pending.empty()) {
            const std::string at = std::move(pending.back());
            pending.pop_back();
            std::shared_ptr<const KeyFile> key;
            // A key that cannot be read counts as having values, so doubt leads to a callback and
            // not to silence.
            if (ReadKeyShared(at, std::string(), key) != ERROR_SUCCESS || !key->values.empty())
                return true;
            for (std::string& below : ChildFolders(at))
                pending.push_back(std::move(below));
        }
        return false;
    }

    // What an event in a watched folder means for the key of that folder.
    static DWORD ChangeOf(const inotify_event& ev)
    {
        // Events about the watched folder itself carry no name; Handle judges those by their mask.
        if (ev.len == 0)
            return 0;
        std::string_view name = ev.name;
        if (name == kKeyFileName && (ev.mask & (IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_CREATE)))
            return REG_NOTIFY_CHANGE_LAST_SET;
        if (name[0] != '.' && (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)))
            return REG_NOTIFY_CHANGE_NAME;
        return 0;
    }

    void Handle(const inotify_event& ev, std::vector<ChangeCallback>& fired)
    {
        bool overflow = ev.mask & IN_Q_OVERFLOW;
        bool gone = ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
        // An overflow means that events were lost, and it belongs to no single watch. It therefore
        // concerns every request and sets every change bit, so any filter that is not zero
        // matches.
        DWORD change = overflow ? ~0u : ChangeOf(ev);
        std::string newFolder;
        if (change == REG_NOTIFY_CHANGE_NAME && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            auto dir = dirs_.find(ev.wd);
            if (dir != dirs_.end())
                newFolder = dir->second.path + "/" + ev.name;
        }
        for (auto it = requests_.begin(); it != requests_.end();) {
            bool mine = overflow || std::find(it->wds.begin(), it->wds.end(), ev.wd) != it->wds.end();
            // Losing its own root fires a request whatever its filter; losing a folder further
            // down does not by itself.
            bool fire = mine && ((change & it->filter) != 0 || (gone && ev.wd == it->rootWd));
            if (fire) {
                fired.push_back(std::move(it->callback));
                ReleaseWatches(*it);
                it = requests_.erase(it);
                continue;
            }
            // A request that asked for name changes has already fired above. One that waits only
            // for values gets here, and must watch the new key to see values set in it later.
            if (mine && it->subtree && !newFolder.empty()) {
                int wd = AddWatch(newFolder);
                if (wd >= 0) {
                    it->wds.push_back(wd);
                    AddSubtree(newFolder, *it);
                }
                // A key is made empty; values in it now were set before its
                // watch existed, and would otherwise go unnoticed.
                if ((it->filter & REG_NOTIFY_CHANGE_LAST_SET) && HasValues(newFolder)) {
                    fired.push_back(std::move(it->callback));
                    ReleaseWatches(*it);
                    it = requests_.erase(it);
                    continue;
                }
            }
            ++it;
        }
        if (ev.mask & IN_IGNORED) {
            // The kernel dropped this watch: the folder is gone.
            dirs_.erase(ev.wd);
            // Requests rooted in this folder fired in the loop above, so those left lose only a
            // folder below their root.
            for (auto& r : requests_)
                r.wds.erase(std::remove(r.wds.begin(), r.wds.end(), ev.wd), r.wds.end());
        }
    }

    void Run()
    {
        // Events are read in place through a cast pointer, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return;
            }
            std::vector<ChangeCallback> fired;
            {
                std::lock_guard<std::mutex> guard(lock_);
                for (ssize_t off = 0; off < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                    Handle(*ev, fired);
                    // One read can return several events of different sizes; `len` already
                    // includes the padding after the name.
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
            for (auto& cb : fired)
                cb();
        }
    }

    std::mutex lock_;
    int fd_ = -1;
    std::unordered_map<int, Dir> dirs_;
    std::list<Request> requests_;
};

} // namespace

LONG WatchKeyFolder(uintptr_t owner, const std::string& folder, bool subtree, DWORD filter, ChangeCallback callback)
{
    return Watcher::Instance().Arm(owner, folder, subtree, filter, std::move(callback));
}

void EndWatches(uintptr_t owner)
{
    Watcher::Instance().End(owner);
}

} // namespace platform::registry
