/*
 * Plays a member's browser with libcurl, one thread for each launch. Opening an address reserves a
 * slot and starts a thread, which walks from page to page by redirects and form posts until it
 * reaches a loopback address or has to stop, then fills the slot and wakes the waiters. The slots
 * are guarded by the browser's mutex, which is not held during a visit, and the cookies by a
 * second one inside the jar. A visit reports trouble in its failure text, not to the caller that
 * opened it.
 */
#include "scripted_browser.hpp"

#include <curl/curl.h>

#include <chrono>
#include <regex>
#include <thread>
#include <utility>

#include "common/form_urlencoded.hpp"
#include "common/url.hpp"
#include "sign_in_host_client.hpp"

namespace yelt::oidc::testing {

namespace {

constexpr std::string_view loopback_prefix = "http://localhost:";
// Each request counts as a step, the callback's too, so at most 19 requests can come before it.
// The bound ends a visit caught in a loop of redirects or forms.
constexpr int most_steps = 20;

// One answer as the browser saw it.
struct Page {
    long status = 0;
    std::string status_line;
    std::string body;
    std::string location;  // absolute, when the answer redirects
    std::string error;     // libcurl's, when no answer arrived
};

// libcurl hands over the body in pieces, hence the append; returning anything but the full byte
// count would abort the transfer.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* page) {
    static_cast<Page*>(page)->body.append(data, size * count);
    return size * count;
}

// libcurl calls this once for each header line. A later status line replaces an earlier one, so
// after an interim 100 answer the final one stays, without its line end: "HTTP/1.1 200 OK".
std::size_t keep_status_line(char* data, std::size_t size, std::size_t count, void* page) {
    auto& seen = *static_cast<Page*>(page);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        seen.status_line = line;
    }
    return size * count;
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string attribute(const std::string& tag, const std::string& name) {
    // The backslash before the last quote keeps the raw string from ending there, since a closing
    // parenthesis followed by a quote is its terminator.
    const std::regex pattern(name + R"(\s*=\s*"([^"]*)\")");
    std::smatch found;
    if (!std::regex_search(tag, found, pattern)) {
        return {};
    }
    // The provider escapes attribute values; an address holds at most &amp;.
    auto value = found[1].str();
    // The search resumes after the ampersand just written, so each escape is undone once:
    // "&amp;amp;" becomes "&amp;", not "&".
    for (auto at = value.find("&amp;"); at != std::string::npos; at = value.find("&amp;", at + 1)) {
        value.replace(at, 5, "&");
    }
    return value;
}

// A form of the page: where it goes, its name (the hidden "prompt" field) and its fields, the
// login form's filled in for the member.
struct Form {
    std::string action;
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
};

std::optional<Form> first_form(const std::string& html, const std::string& member) {
    // [\s\S] also matches line breaks, which a dot would not, and the lazy repeat stops at the
    // first closing tag instead of running on into a later form.
    const std::regex form_pattern(R"(<form([^>]*)>([\s\S]*?)</form>)");
    std::smatch found;
    if (!std::regex_search(html, found, form_pattern)) {
        return std::nullopt;
    }
    Form form{attribute(found[1].str(), "action"), {}, {}};
    const std::string inner = found[2].str();
    const std::regex input_pattern(R"(<input([^>]*)>)");
    for (std::sregex_iterator input(inner.begin(), inner.end(), input_pattern), end; input != end;
         ++input) {
        const std::string tag = (*input)[1].str();
        const auto type = attribute(tag, "type");
        const auto name = attribute(tag, "name");
        // Inputs of other types, or with no type, are not sent.
        if (type == "hidden") {
            form.fields.emplace_back(name, attribute(tag, "value"));
            if (name == "prompt") {
                form.name = attribute(tag, "value");
            }
        } else if (type == "password") {
            form.fields.emplace_back(name, "any password");
        } else if (type == "text") {
            form.fields.emplace_back(name, member);
        }
    }
    return form;
}

}  // namespace

// libcurl's cookie store, shared by every visit of this browser.
struct ScriptedBrowser::Jar {
    // Visits may overlap on their threads, and libcurl locks shared data only through these
    // callbacks. They receive this object's address, so the jar must stay where it is while the
    // share is in use.
    Jar() : share(curl_share_init()) {
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Jar::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Jar::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    // libcurl refuses to free a share that a handle still uses, so the visits must have ended by
    // now.
    ~Jar() { curl_share_cleanup(share); }
    static void lock(CURL*, curl_lock_data, curl_lock_access, void* jar) {
        static_cast<Jar*>(jar)->mutex.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* jar) { static_cast<Jar*>(jar)->mutex.unlock(); }
    CURLSH* share;
    std::mutex mutex;
};

ScriptedBrowser::ScriptedBrowser(std::uint16_t provider_port, std::string ca_file,
                                 std::string member)
    : provider_port_(provider_port),
      ca_file_(std::move(ca_file)),
      member_(std::move(member)),
      jar_(std::make_unique<Jar>()) {}

// Defined here because destroying the jar needs its complete type. Destruction waits for visits
// still running, as each jthread joins.
ScriptedBrowser::~ScriptedBrowser() = default;

std::expected<void, std::string> ScriptedBrowser::open(std::string_view url) {
    std::lock_guard lock(mutex_);
    const std::size_t index = visits_.size();
    visits_.emplace_back();
    // The address is copied because the caller's view may not outlive this call. The slot is found
    // again by index, since a later launch can grow the vector and move its elements.
    threads_.emplace_back([this, index, address = std::string(url)] {
        auto seen = visit(address);
        std::lock_guard done(mutex_);
        visits_[index] = std::move(seen);
        changed_.notify_all();
    });
    return {};
}

std::optional<BrowserVisit> ScriptedBrowser::finished_visit(std::size_t index,
                                                            std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The size is checked again at each wake, so one can wait for a launch that has not happened
    // yet. A limit of zero makes this a poll.
    changed_.wait_for(lock, limit,
                      [&] { return index < visits_.size() && visits_[index].has_value(); });
    return index < visits_.size() ? visits_[index] : std::nullopt;
}

std::size_t ScriptedBrowser::launches() const {
    std::lock_guard lock(mutex_);
    return visits_.size();
}

BrowserVisit ScriptedBrowser::visit(const std::string& address) {
    BrowserVisit seen{address, {}, {}, {}, {}};
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    const std::string connect_to =
        std::string(sign_in_host) + ":443:127.0.0.1:" + std::to_string(provider_port_);
    std::unique_ptr<curl_slist, ListFree> route(curl_slist_append(nullptr, connect_to.c_str()));
    if (!curl || !route) {
        seen.failure = "libcurl could not be set up";
        return seen;
    }
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_SHARE, jar_->share);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, route.get());
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str());
    // Proxies set in the environment are ignored, so that local requests stay local.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The limit holds for each request, not for the whole visit.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    // Without this libcurl may use signals for its timeouts, which is unsafe with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep_body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &keep_status_line);

    // Makes one request on the shared handle. Redirects are not followed, which is libcurl's
    // default, so the loop below sees each one and can recognise the callback.
    const auto fetch = [&](const std::string& url, const std::optional<std::string>& form) {
        Page page;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &page);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &page);
        if (form) {
            // This also makes the request a POST. libcurl does not copy the body, so the string
            // must live until the transfer ends.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form->c_str());
        } else {
            // The handle keeps its options between requests, so a GET after a form has to be asked
            // for.
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }
        const CURLcode result = curl_easy_perform(handle);
        if (result != CURLE_OK) {
            page.error = curl_easy_strerror(result);
            return page;
        }
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &page.status);
        char* location = nullptr;
        // libcurl resolves a relative Location against the current address. The text belongs to
        // the handle, so it is copied.
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            page.location = location;
        }
        return page;
    };

    std::string url = address;
    std::optional<std::string> form_body;
    for (int step = 0; step < most_steps; ++step) {
        if (url.starts_with(loopback_prefix)) {
            const auto parsed = url::parse(url);
            // Taken from the address before the request, so the query is kept even when the
            // program does not answer.
            seen.callback_query = parsed && parsed->query() ? std::string(*parsed->query()) : "";
            const auto page = fetch(url, std::nullopt);
            seen.callback_status = page.status_line;
            if (!page.error.empty()) {
                seen.failure = "the loopback callback did not answer: " + page.error;
            }
            return seen;
        }
        const auto page = fetch(url, form_body);
        // A form is posted once; the redirect that answers it is followed with a GET.
        form_body.reset();
        if (!page.error.empty()) {
            seen.failure = "no answer from " + url + ": " + page.error;
            return seen;
        }
        if (page.status >= 300 && page.status < 400 && !page.location.empty()) {
            url = page.location;
            continue;
        }
        const auto form = page.status == 200 ? first_form(page.body, member_) : std::nullopt;
        if (!form || form->action.empty()) {
            seen.failure = "stopped at " + url + " with status " + std::to_string(page.status);
            return seen;
        }
        seen.forms.push_back(form->name);
        const auto base = url::parse(url);
        const auto action = base ? url::parse(form->action, &*base) : base;
        if (!action) {
            seen.failure = "a form without a usable address at " + url;
            return seen;
        }
        url = std::string(action->href());
        form_body = url::serialize_form_urlencoded(form->fields);
    }
    seen.failure = "more than " + std::to_string(most_steps) + " steps";
    return seen;
}

}  // namespace yelt::oidc::testing
