/*
 * Maps a job's op to one Engine call and to the kind of result it posts. Core::run calls run on
 * the job thread, pairs the Outcome with kindOf of the same op, and turns to unexpectedFailure
 * when the call throws anything but std::bad_alloc. The views handed to the engine point into the
 * job, so they hold only until Core::run deletes it.
 */
#include "src/jobs/operations.hpp"

namespace kelvarin::operations {
namespace {

// Auth and logout both end as AuthFailed, so a sign-out that throws is reported like a failed
// sign-in.
Outcome internalError(Core::Kind kind, std::string_view message) {
  Failure f{std::string(kInternalErrorCode), std::string(message), 0};
  if (kind == Core::Kind::record) return outcome::RequestFailed{std::move(f)};
  return outcome::AuthFailed{std::move(f)};
}

}  // namespace

Outcome unexpectedFailure(Core::Kind kind) { return internalError(kind, kUnexpectedMessage); }

Core::Kind kindOf(Core::Op op) {
  switch (op) {
    case Core::Op::login:
    case Core::Op::restore:
    case Core::Op::oauth_begin:
    case Core::Op::oauth_complete: return Core::Kind::auth;
    case Core::Op::logout: return Core::Kind::logout;
    // Takes ops 3, 4 and 7 to 10; a new op counts as a record unless it gets a case above.
    default: return Core::Kind::record;
  }
}

Outcome run(Engine& engine, const Core::Job& job) {
  switch (job.op) {
    case Core::Op::login: return engine.login(job.a.view(), job.b.view());
    case Core::Op::restore: return engine.restore();
    case Core::Op::logout: return engine.logout();
    case Core::Op::get_record: return engine.getRecord(job.a.view(), job.b.view(), job.c.view());
    // The cursor travels in c but is passed after the limit.
    case Core::Op::list_records: return engine.listRecords(job.a.view(), job.b.view(), job.limit, job.c.view());
    case Core::Op::create_record:
      return engine.createRecord(job.a.view(), job.b.view(), job.e.view(), job.record.view());
    case Core::Op::put_record:
      return engine.putRecord(job.a.view(), job.b.view(), job.e.view(), job.f.view(), job.record.view());
    case Core::Op::delete_record: return engine.deleteRecord(job.a.view(), job.b.view(), job.e.view());
    case Core::Op::upload_blob: return engine.uploadBlob(job.blob.view(), job.mime.view());
    case Core::Op::oauth_begin: return engine.oauthBegin(job.a.view(), job.b.view(), job.c.view(), job.d.view());
    case Core::Op::oauth_complete: return engine.oauthComplete(job.a.view(), job.b.view(), job.c.view());
  }
  // Jobs are made only with the ops above; the switch names every one of them (-Wswitch).
  __builtin_unreachable();
}

void setPlcDirectory(Engine& engine, std::string_view url) { engine.setPlcDirectory(url); }

}  // namespace kelvarin::operations
