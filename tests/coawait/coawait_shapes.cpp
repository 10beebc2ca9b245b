// Which temporaries survive a co_await expression on this compiler.
//
// Built under AddressSanitizer twice: with a small self-contained lazy task
// (so nothing depends on QCoro) and, with KESTRUM_COAWAIT_QCORO, with
// QCoro::Task, QString and run_blocking(). Every shape runs in a child
// process of its own (a double free aborts only that child) and suspends
// for real before its result is used. A shape is "safe" (the code base may
// use it; the test fails if it breaks) or "breaks on g++ 12" (the code base
// must not use it; scripts/coawait-temporaries.py keeps it out). A breaking
// shape that passes is reported, not failed: the rule may be lifted on
// that compiler. Run `coawait_shapes_plain -v` to see each outcome, and
// `coawait_shapes_plain -v N` for shape N's sanitizer report.
#include <sys/wait.h>
#include <unistd.h>

#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef KESTRUM_COAWAIT_QCORO
#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QString>

#include "core/runtime_thread.h"
#endif

extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

// Counts its lives and notices a second death or a use after death.
int live = 0, errors = 0;
struct Tracked {
    static constexpr unsigned ALIVE = 0xA11CEu, DEAD = 0xDEADu;
    unsigned state = ALIVE;
    std::string text;
    explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
    Tracked(const Tracked &o) : text(o.text) { check(o); ++live; }
    Tracked(Tracked &&o) noexcept : text(std::move(o.text)) { check(o); ++live; }
    ~Tracked() {
        if (state != ALIVE) ++errors;
        state = DEAD;
        --live;
    }
    static void check(const Tracked &o) {
        if (o.state != ALIVE) ++errors;
    }
};

#ifdef KESTRUM_COAWAIT_QCORO
template <typename T>
using Task = QCoro::Task<T>;
#define SUSPEND co_await QCoro::sleepFor(std::chrono::milliseconds(0))
#else
std::deque<std::coroutine_handle<>> ready;  // the whole event loop
struct Yield {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { ready.push_back(h); }
    void await_resume() const noexcept {}
};
#define SUSPEND co_await Yield()

template <typename T>
class Task {
public:
    struct promise_type {
        std::optional<T> value;
        std::coroutine_handle<> next;
        Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto n = h.promise().next;
                return n ? n : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        template <typename U>
        void return_value(U &&v) { value.emplace(std::forward<U>(v)); }
        void unhandled_exception() { std::terminate(); }
    };
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    Task(Task &&o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task(const Task &) = delete;
    ~Task() {
        if (h_) h_.destroy();
    }
    bool await_ready() { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) {
        h_.promise().next = c;
        return h_;
    }
    T await_resume() { return std::move(*h_.promise().value); }

private:
    std::coroutine_handle<promise_type> h_;
};

struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};
#endif

const std::string LONG = "a text long enough to live on the heap rather than in the string";

template <typename F>
Task<std::string> call(F fn) {
    SUSPEND;
    co_return fn();
}
template <typename F>
Task<std::string> call_through(F fn) {  // a plain function handing on a task, like run_blocking(F)
    return call(std::move(fn));
}
Task<std::string> by_value(std::string s) {
    SUSPEND;
    co_return s;
}
Task<std::string> by_cref(const std::string &s) {
    SUSPEND;
    co_return s;
}
Task<std::string> tracked_value(Tracked t) {
    SUSPEND;
    co_return t.text;
}
Task<std::string> two(std::string a, Tracked b) {
    SUSPEND;
    co_return a + b.text;
}
struct Pair {
    std::string a, b;
};
Task<std::string> pair(Pair p) {
    SUSPEND;
    co_return p.a + p.b;
}
std::string join(const std::string &a, const std::string &b) { return a + b; }
std::string make() { return LONG; }
#ifdef KESTRUM_COAWAIT_QCORO
Task<std::string> qstring_value(QString s) {
    SUSPEND;
    co_return s.toStdString();
}
#endif

enum Kind { Safe, Breaks };
struct Shape {
    Kind kind;
    const char *name;
};
std::vector<Shape> shapes;
int wanted = -1, shape_no = 0;
bool failed = false;

void expect(const std::string &got, const std::string &want) {
    if (got != want || errors != 0 || live != 0) failed = true;
}

#ifdef KESTRUM_COAWAIT_QCORO
#define RUN_TO_END(task, out) out = QCoro::waitFor(task)
#else
#define RUN_TO_END(task, out)                                                    \
    [](Task<std::string> t, std::string *o) -> Detached { *o = co_await std::move(t); }(task, &out); \
    while (!ready.empty()) {                                                     \
        auto h = ready.front();                                                  \
        ready.pop_front();                                                       \
        h.resume();                                                              \
    }
#endif

// Declares a shape (first pass) or runs it (in its child).
#define SHAPE(kind, name, want, ...)                                 \
    if (wanted < 0) {                                                \
        shapes.push_back({kind, name});                              \
    } else if (shape_no++ == wanted) {                               \
        auto body = [&]() -> Task<std::string> { __VA_ARGS__ };      \
        std::string got;                                             \
        RUN_TO_END(body(), got);                                     \
        expect(got, want);                                           \
        return;                                                      \
    }

void run_shapes() {
    const std::string s = LONG;
    const bool yes = std::getenv("KESTRUM_COAWAIT_NEVER_SET") == nullptr;  // not known at compile time

    // Lambdas passed straight into a function returning a task.
    SHAPE(Breaks, "lambda copying a std::string, straight into the call", LONG,
          co_return co_await call([s] { return s; });)
    SHAPE(Breaks, "lambda copying a class object, straight into the call", LONG,
          Tracked t(LONG); co_return co_await call([t] { return t.text; });)
    SHAPE(Breaks, "lambda with a moved init-capture, straight into the call", LONG,
          std::string m = s; co_return co_await call([m = std::move(m)] { return m; });)
    SHAPE(Breaks, "lambda with captures, through a function handing on a task", LONG,
          co_return co_await call_through([s] { return s; });)
    SHAPE(Breaks, "std::function built from a lambda in the call", LONG,
          co_return co_await call(std::function<std::string()>([s] { return s; }));)
    SHAPE(Breaks, "lambda temporary beside the co_await", LONG + LONG,
          co_return [s] { return s; }() + co_await by_value(s);)
    SHAPE(Safe, "lambda without captures, straight into the call", "!",
          co_return co_await call([] { return std::string("!"); });)
    SHAPE(Safe, "lambda capturing by reference, straight into the call", LONG,
          co_return co_await call([&s] { return s; });)
    SHAPE(Safe, "named lambda moved in, task not named", LONG,
          auto fn = [s] { return s; }; co_return co_await call(std::move(fn));)
    SHAPE(Safe, "named lambda moved in, through a function handing on a task", LONG,
          auto fn = [s] { return s; }; co_return co_await call_through(std::move(fn));)
    SHAPE(Safe, "named task built from a lambda temporary", LONG,
          auto task = call([s] { return s; }); co_return co_await std::move(task);)
    SHAPE(Safe, "lambda temporary in a statement without co_await", LONG,
          std::string r = [s] { return s; }(); co_return co_await by_value(r);)

    // Temporaries bound to parameters.
    SHAPE(Safe, "std::string built in the call", LONG, co_return co_await by_value(std::string(LONG));)
    SHAPE(Safe, "std::string from an expression", LONG + LONG, co_return co_await by_value(s + LONG);)
    SHAPE(Safe, "std::string returned by a call", LONG, co_return co_await by_value(make());)
    SHAPE(Safe, "temporary bound to a const& parameter", LONG, co_return co_await by_cref(std::string(LONG));)
    SHAPE(Safe, "class temporary by value", LONG, co_return co_await tracked_value(Tracked(LONG));)
    SHAPE(Safe, "two temporaries by value", LONG + LONG,
          co_return co_await two(std::string(LONG), Tracked(LONG));)
    SHAPE(Breaks, "aggregate temporary with std::string members", LONG + LONG,
          co_return co_await pair(Pair{LONG, LONG});)
    SHAPE(Safe, "named aggregate moved in", LONG + LONG, Pair p{LONG, LONG}; co_return co_await pair(std::move(p));)

    // Conditional operators.
    SHAPE(Breaks, "?: between tasks", LONG, co_return co_await (yes ? by_value(std::string(LONG)) : by_value(s + "x"));)
    SHAPE(Breaks, "?: between temporaries in the argument", LONG,
          co_return co_await by_value(yes ? std::string(LONG) : s + "x");)
    SHAPE(Breaks, "?: between a name and a temporary", LONG,
          co_return co_await by_value(yes ? s : std::string("short"));)
    SHAPE(Breaks, "?: between class temporaries", LONG,
          co_return co_await tracked_value(yes ? Tracked(LONG) : Tracked("x"));)
    SHAPE(Breaks, "co_await in both arms of ?:", LONG, co_return yes ? co_await by_value(s) : co_await by_value(s);)
    SHAPE(Safe, "?: between two names", LONG, const std::string other = "x"; co_return co_await by_value(yes ? s : other);)
    SHAPE(Safe, "?: in its own statement, then awaited", LONG,
          std::string arg = yes ? std::string(LONG) : s + "x"; co_return co_await by_value(std::move(arg));)

    // Temporaries beside the co_await and other places of a co_await.
    SHAPE(Safe, "std::string temporary beside the co_await", LONG + LONG,
          co_return join(std::string(LONG), co_await by_value(s));)
    SHAPE(Safe, "temporary + co_await", LONG + LONG, co_return std::string(LONG) + co_await by_value(s);)
    SHAPE(Safe, "two co_awaits in one expression", LONG + LONG,
          co_return co_await by_value(std::string(LONG)) + co_await by_value(std::string(LONG));)
    SHAPE(Safe, "nested co_await", LONG, co_return co_await by_value(co_await by_value(std::string(LONG)));)
    SHAPE(Safe, "co_await in an if initialiser", LONG,
          if (std::string r = co_await by_value(std::string(LONG)); !r.empty()) co_return r; co_return "";)
    SHAPE(Safe, "co_await in a condition", LONG,
          if ((co_await by_value(std::string(LONG))).size() == LONG.size()) co_return s; co_return "";)

#ifdef KESTRUM_COAWAIT_QCORO
    SHAPE(Breaks, "run_blocking with a capturing lambda in the call", LONG,
          co_return co_await run_blocking([s] { return s; });)
    SHAPE(Safe, "run_blocking with a named lambda moved in", LONG,
          auto fn = [s] { return s; }; co_return co_await run_blocking(std::move(fn));)
    SHAPE(Safe, "QString built in the call", LONG, co_return co_await qstring_value(QString::fromStdString(LONG));)
    SHAPE(Safe, "QString from an expression", LONG + "!",
          const QString q = QString::fromStdString(s); co_return co_await qstring_value(q + "!");)
    SHAPE(Breaks, "?: between QString temporaries", LONG,
          co_return co_await qstring_value(yes ? QString::fromStdString(LONG) : QString("x"));)
#endif
}

}  // namespace

int main(int argc, char **argv) {
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose && argc > 2) {  // one shape, in this process, with the sanitizer's report
        wanted = -1;
        run_shapes();
        wanted = std::atoi(argv[2]);
#ifdef KESTRUM_COAWAIT_QCORO
        QCoreApplication app(argc, argv);
#endif
        run_shapes();
        std::printf("%s\n", failed ? "FAILED" : "passed");
        return failed ? 1 : 0;
    }
    run_shapes();
    int safe_broken = 0, breaking_passed = 0;
    for (int i = 0; i < static_cast<int>(shapes.size()); ++i) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stderr)) _exit(2);
#ifdef KESTRUM_COAWAIT_QCORO
            QCoreApplication app(argc, argv);
#endif
            wanted = i;
            run_shapes();
            _exit(failed ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const Shape &shape = shapes[i];
        if (shape.kind == Safe && !ok) ++safe_broken;
        if (shape.kind == Breaks && ok) ++breaking_passed;
        if (verbose || (shape.kind == Safe && !ok))
            std::printf("%2d %-6s %s%s\n", i, ok ? "passes" : "BREAKS", shape.name,
                        shape.kind == Safe && !ok ? "  <- expected to pass" : "");
    }
    std::printf("%zu shapes: %d safe shape(s) broke; %d shape(s) that break on g++ 12 passed here%s\n", shapes.size(),
                safe_broken, breaking_passed, breaking_passed ? " (this compiler may not need the rule)" : "");
    return safe_broken ? 1 : 0;
}
