/* The floor of a listing over a file with one row for each true value
 * (boolean_values(field_id, object_id)): the status names read first, then
 * one prepared join in list order, the lines built by hand in a 1 MiB
 * buffer, the same bytes as nodeTrawl.
 *
 *   floor DATABASE FIELD status|nostatus
 */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char out[1 << 20];
static size_t used;

static void put(const void *bytes, size_t length)
{
    if (used + length > sizeof out) {
        fwrite(out, 1, used, stdout);
        used = 0;
    }
    memcpy(out + used, bytes, length);
    used += length;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: floor DATABASE FIELD status|nostatus\n");
        return 2;
    }
    int withStatus = strcmp(argv[3], "status") == 0;
    sqlite3 *db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, NULL) !=
        SQLITE_OK) {
        fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    /* Status numbers 0 to 255 with a name; the rest are left out. */
    static char *names[256];
    static size_t lengths[256];
    sqlite3_stmt *named = NULL;
    sqlite3_prepare_v2(db,
                       "SELECT number, name FROM enum_names WHERE field_id ="
                       " (SELECT id FROM fields WHERE name = 'IP Status')"
                       " AND number BETWEEN 0 AND 255",
                       -1, &named, NULL);
    while (sqlite3_step(named) == SQLITE_ROW) {
        int number = sqlite3_column_int(named, 0);
        lengths[number] = (size_t)sqlite3_column_bytes(named, 1);
        names[number] = malloc(lengths[number] + 1);
        memcpy(names[number], sqlite3_column_text(named, 1), lengths[number] + 1);
    }
    sqlite3_finalize(named);
    const char *sql = "SELECT o.selection_name, o.ip_status FROM boolean_values b"
                      " CROSS JOIN objects o ON o.id = b.object_id"
                      " WHERE b.field_id = (SELECT id FROM fields WHERE name = ?1)"
                      " AND o.ip_status >= 0 AND o.ip_status <= 255"
                      " AND o.selection_name >= '0' AND o.selection_name < '{'";
    sqlite3_stmt *rows = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &rows, NULL) != SQLITE_OK) {
        fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_bind_text(rows, 1, argv[2], -1, SQLITE_STATIC);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        int number = sqlite3_column_int(rows, 1);
        if (withStatus && names[number] == NULL)
            continue; /* none in the bench's inventories; cmp would show one */
        put(sqlite3_column_text(rows, 0), (size_t)sqlite3_column_bytes(rows, 0));
        if (withStatus) {
            put("  ", 2);
            put(names[number], lengths[number]);
            put("  ", 2);
            char digits[16];
            size_t at = sizeof digits;
            do {
                digits[--at] = (char)('0' + number % 10);
                number /= 10;
            } while (number > 0);
            put(digits + at, sizeof digits - at);
        }
        put(" \n", 2);
    }
    fwrite(out, 1, used, stdout);
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return 0;
}
