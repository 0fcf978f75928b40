/*
 * Provides a GInputStream over a block of bytes in memory that answers asynchronous reads without
 * a worker thread. Each read copies its bytes at once; the callback then runs inside the call, or
 * from a source on the caller's main context when too many reads are nested. A small GAsyncResult
 * object carries the count or error from the read to asset_stream_read_finish(). Stream and result
 * are both reference counted, and each pending result keeps its stream alive.
 */
#include "shell/asset_stream.h"

#include <algorithm>
#include <cstring>

namespace zendrik::shell {
namespace {

// One finished asynchronous read, the GAsyncResult its callback receives.
struct ZendrikAssetRead {
  // The parent instance must come first, since GObject casts between the two pointer types.
  GObject parent;
  GObject* source;  // the stream, referenced
  gpointer user_data;
  gssize count;
  GError* error;
};
struct ZendrikAssetReadClass {
  GObjectClass parent_class;
};

gpointer asset_read_user_data(GAsyncResult* result);
GObject* asset_read_source_object(GAsyncResult* result);

void asset_read_result_init(GAsyncResultIface* iface) {
  iface->get_user_data = asset_read_user_data;
  iface->get_source_object = asset_read_source_object;
}

G_DEFINE_TYPE_WITH_CODE(ZendrikAssetRead, zendrik_asset_read, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, asset_read_result_init))

ZendrikAssetRead* as_read(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, zendrik_asset_read_get_type(), ZendrikAssetRead);
}

gpointer asset_read_user_data(GAsyncResult* result) {
  return as_read(result)->user_data;
}

GObject* asset_read_source_object(GAsyncResult* result) {
  // GAsyncResult hands its source object out with a new reference, which the caller releases.
  return G_OBJECT(g_object_ref(as_read(result)->source));
}

void zendrik_asset_read_init(ZendrikAssetRead*) {}

void zendrik_asset_read_finalize(GObject* object) {
  ZendrikAssetRead* self = as_read(object);
  g_clear_object(&self->source);
  g_clear_error(&self->error);
  G_OBJECT_CLASS(zendrik_asset_read_parent_class)->finalize(object);
}

void zendrik_asset_read_class_init(ZendrikAssetReadClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zendrik_asset_read_finalize;
}

struct ZendrikAssetStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  int nested;  // reads being answered on the stack right now
};
struct ZendrikAssetStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ZendrikAssetStream, zendrik_asset_stream, G_TYPE_INPUT_STREAM)

ZendrikAssetStream* as_stream(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, zendrik_asset_stream_get_type(), ZendrikAssetStream);
}

// Copies at most kAssetReadBytes and may return less than was asked for. The offset never passes
// the size, so the subtraction cannot wrap, and at the end the result is 0, which GIO reads as end
// of stream.
gsize copy_next(ZendrikAssetStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min({count, size - self->offset, kAssetReadBytes});
  // Empty GBytes may have a null data pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return n;
}

gssize asset_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  // Tested before the copy, so a cancelled read does not advance the offset.
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return static_cast<gssize>(copy_next(as_stream(stream), buffer, count));
}

gboolean asset_stream_close(GInputStream*, GCancellable*, GError**) {
  return TRUE;
}

// A read answered on a later turn: the callback and its result.
struct DeferredRead {
  GAsyncReadyCallback callback;
  ZendrikAssetRead* done;
  GCancellable* cancellable;  // referenced, or null
};

gboolean deliver_deferred(gpointer data) {
  auto* later = static_cast<DeferredRead*>(data);
  ZendrikAssetRead* done = later->done;
  // Cancelled while waiting: the caller gets the cancellation, as a GTask
  // would report it.
  if (!done->error && g_cancellable_set_error_if_cancelled(later->cancellable, &done->error))
    done->count = -1;
  later->callback(done->source, G_ASYNC_RESULT(done), done->user_data);
  return G_SOURCE_REMOVE;
}

// Run by GLib when the source is destroyed, whether or not it was dispatched, so the references
// are released either way.
void free_deferred(gpointer data) {
  auto* later = static_cast<DeferredRead*>(data);
  g_object_unref(later->done);
  if (later->cancellable) g_object_unref(later->cancellable);
  delete later;
}

void asset_stream_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback,
                             gpointer user_data) {
  ZendrikAssetStream* self = as_stream(stream);
  auto* done = as_read(g_object_new(zendrik_asset_read_get_type(), nullptr));
  done->source = G_OBJECT(g_object_ref(stream));
  done->user_data = user_data;
  done->count = g_cancellable_set_error_if_cancelled(cancellable, &done->error)
                    ? -1
                    : static_cast<gssize>(copy_next(self, buffer, count));
  // A callback often starts the next read, which re-enters this function on the same stack.
  // `nested` counts that depth, not the total of reads: after kAssetReadsPerTurn levels the next
  // callback waits for the main loop, and the stack can unwind.
  if (self->nested < kAssetReadsPerTurn) {
    ++self->nested;
    callback(G_OBJECT(stream), G_ASYNC_RESULT(done), user_data);
    // Must come before `done` is released: its reference may be the last one that keeps `self`
    // alive once the callback has dropped the stream.
    --self->nested;
    g_object_unref(done);
    return;
  }
  // Takes over the reference to `done` and adds one to the cancellable; free_deferred() gives both
  // back.
  auto* later = new DeferredRead{callback, done,
                                 cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, io_priority);
  g_source_set_callback(source, deliver_deferred, later, free_deferred);
  // The callback has to arrive in the context of the thread that started the read, which need not
  // be the global default one.
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source, context);
  g_main_context_unref(context);
  g_source_unref(source);
}

gssize asset_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  ZendrikAssetRead* done = as_read(result);
  if (done->error) {
    // A copy is handed out because the result keeps its own error and frees it in finalize.
    g_propagate_error(error, g_error_copy(done->error));
    return -1;
  }
  return done->count;
}

void zendrik_asset_stream_init(ZendrikAssetStream*) {}

void zendrik_asset_stream_finalize(GObject* object) {
  g_bytes_unref(as_stream(object)->bytes);
  G_OBJECT_CLASS(zendrik_asset_stream_parent_class)->finalize(object);
}

void zendrik_asset_stream_class_init(ZendrikAssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zendrik_asset_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = asset_stream_read;
  input->close_fn = asset_stream_close;
  // Without this override GInputStream would run read_fn on a worker thread for each asynchronous
  // read.
  input->read_async = asset_stream_read_async;
  input->read_finish = asset_stream_read_finish;
}

}  // namespace

// Takes its own reference to `bytes`, and the caller owns the returned stream. GObject clears new
// instances, so `offset` and `nested` start at 0.
GInputStream* asset_stream_new(GBytes* bytes) {
  auto* stream = as_stream(g_object_new(zendrik_asset_stream_get_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(stream);
}

}  // namespace zendrik::shell
