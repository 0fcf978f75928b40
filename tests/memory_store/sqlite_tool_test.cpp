// The memory database against Debian's sqlite3 tool as an independent peer:
// files the tool made are migrated, and files we wrote pass its checks.
#include "platform/process.h"
#include "store_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// Runs `sqlite3 <file> <sql>` and gives its standard output.
std::string tool(const std::filesystem::path& file, std::string_view sql) {
  // A tool that can't be started gives an empty string; one that exits with an error still gives
  // what it printed. Either way the test is marked as failed and goes on.
  platform::Command command("sqlite3");
  command.args({"-batch", file.string(), sql});
  auto run = platform::output(std::move(command));
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  EXPECT_TRUE(run->status.success()) << run->stderr_text;
  return run->stdout_text;
}

class SqliteTool : public StoreTest {
 protected:
  // Must run before the store first opens the account, so that the store meets a finished file at
  // its own path. The directories are made first because sqlite3 creates a missing file but not
  // its folders.
  std::filesystem::path made_by_tool(std::string_view account, std::string_view sql) {
    const auto file = file_of(account);
    std::filesystem::create_directories(file.parent_path());
    tool(file, sql);
    return file;
  }
};

TEST_F(SqliteTool, AVersionOneFileIsMigratedAndIndexed) {
  // The tables of version 1 have no search index. The four messages cover what indexing must tell
  // apart: a readable one whose column says time 5 and whose body says 9, a body that isn't JSON,
  // one with a hidden <think> part, and one marked as an error.
  const auto file = made_by_tool("ana", R"sql(
create table chat (chat_id text primary key, updated_at integer not null,
  message_count integer not null);
create table chat_message (chat_id text not null, position integer not null, message_id text,
  role text, created_at integer, hash text not null, body text not null,
  primary key (chat_id, position)) without rowid;
create table kiv_project (record_id text primary key, project_id text, schema integer,
  views text, updated_at text);
create table kiv_event (record_id text not null, position integer not null,
  event_id text not null, event_time text, recorded_time text, source_key text,
  body text not null, primary key (record_id, position)) without rowid;
create index kiv_event_by_id on kiv_event (record_id, event_id);
insert into chat values ('c1', 1000, 2), ('c2', 2000, 2);
insert into chat_message values
  ('c1', 0, 'm1', 'user', 5, 'h', '{"role":"user","timestamp":9,"content":"зелёный чайник"}'),
  ('c1', 1, 'm2', 'assistant', 6, 'h', 'this body is {not json'),
  ('c2', 0, 'm3', 'user', 7, 'h', '{"content":"<think>hidden</think>visible kettle"}'),
  ('c2', 1, 'm4', 'user', 8, 'h', '{"content":"lost notjson","isError":true}');
pragma user_version = 1;
)sql");
  // Listing opens the file and thereby migrates it, so it has to come before the tool looks at the
  // version.
  auto listed = chat_store_list(app_, "ana");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(tool(file, "pragma user_version;"), "2\n");
  // SQLite's diacritic folding covers Latin letters only: ё stays ё.
  EXPECT_EQ(tool(file,
                 "select source_id, pos, role, created_at from memory_chunk join memory_fts "
                 "on memory_fts.rowid = memory_chunk.id where memory_fts match 'зелёный';"),
            "c1|0|user|9\n");
  // The text after the closing think tag is indexed under its own message.
  EXPECT_EQ(tool(file,
                 "select source_id || '/' || pos from memory_fts join memory_chunk on "
                 "memory_chunk.id = memory_fts.rowid where memory_fts match 'kettle';"),
            "c2/0\n");
  // One word from each part that must stay out: the think block, the error message and the
  // unreadable body.
  EXPECT_EQ(tool(file,
                 "select count(*) from memory_fts where memory_fts match 'hidden OR "
                 "notjson OR body';"),
            "0\n");
  // Of four messages only c1/0 and c2/0 leave a row.
  EXPECT_EQ(tool(file, "select count(*) from memory_chunk;"), "2\n");
}

TEST_F(SqliteTool, AHigherVersionIsUsedAsItIs) {
  const auto file = made_by_tool("ana", R"sql(
create table chat (chat_id text primary key, updated_at integer not null,
  message_count integer not null, colour text);
insert into chat values ('c1', 5, 1, 'blue');
pragma user_version = 3;
)sql");
  // Taken before the store touches the file, as the state to compare with. The extra column and
  // the lack of other tables would show up as a difference if the store added or rebuilt anything.
  const std::string schema = tool(file, "select type, name, sql from sqlite_master;");
  auto listed = chat_store_list(app_, "ana");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(tool(file, "select type, name, sql from sqlite_master;"), schema);
  EXPECT_EQ(tool(file, "pragma user_version;"), "3\n");
}

TEST_F(SqliteTool, FilesWeWrotePassTheToolsChecks) {
  ASSERT_TRUE(write("ana", "c1", R"([{"content":"first message"},{"content":"second"}])"));
  {
    // The block closes this connection before the writes begin. The trigger is part of the file,
    // so it also acts on the store's own connection.
    auto db = peer("ana");
    exec(db,
         "create trigger inject before insert on chat_message when new.position = 3 "
         "begin select raise(abort, 'injected'); end;");
  }
  // Positions 0 to 2 are inserted before the fourth message is refused, so the write fails
  // halfway. The next line does the same for a chat that doesn't exist yet. Shorter chats never
  // reach position 3 and go through.
  EXPECT_FALSE(write("ana", "c1", R"([{"content":"x"},{"content":"y"},{"content":"z"},{}])"));
  EXPECT_FALSE(write("ana", "c2", R"([{},{},{},{"content":"w"}])"));
  ASSERT_TRUE(write("ana", "c3", R"([{"content":"third chat"}])"));
  ASSERT_TRUE(chat_store_clear(app_, "ana"));
  ASSERT_TRUE(write("ana", "c4", R"([{"content":"after the clear"}])"));
  const auto file = file_of("ana");
  // The second command has FTS5 check its own index. It prints nothing when all is well and raises
  // an error otherwise, so "ok" comes from the first check and the second shows in the exit
  // status.
  EXPECT_EQ(tool(file,
                 "pragma integrity_check; "
                 "insert into memory_fts(memory_fts) values('integrity-check');"),
            "ok\n");
  // The three numbers are the busy flag, the frames in the log and the frames copied. All zero
  // means that nothing blocked the checkpoint and the log is empty.
  EXPECT_EQ(tool(file, "pragma wal_checkpoint(truncate);"), "0|0|0\n");
  // Only the chat written after the clear is left. Rows from the failed writes or from the cleared
  // chats would appear here as extra lines.
  EXPECT_EQ(tool(file, "select text from memory_chunk;"), "after the clear\n");
}

}  // namespace
}  // namespace zendrik::memory_store::test
