// The message table: two blocks of MESSAGE_BLOCK_SIZE slots, Portuguese first, in Windows-1252. The
// language source the frame installs at start-up picks the block at every lookup.
#include "base/Messages.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>

namespace vendrake::engine {

namespace {

// The position of an entry is its message number and the trailing comments only repeat it, so an
// entry put in the middle would renumber all that follow. Adjacent literals without a comma form
// one entry, as in 26 and 35; a comma lost between two entries would join them, move every later
// text down by one and leave the last slot null. Some literals are split after an escape because
// \x takes every hex digit that follows: \xF5 directly before "es" would be read as \xF5e, which
// does not fit one char.
constexpr const char* PORTUGUESE_TEXTS[MESSAGE_COUNT] = {
    "Erro: ",                                                                             // 0
    " Pr\xF3ximo \xE0 posi\xE7\xE3o %d.",                                                 // 1
    "Erro de sintaxe.",                                                                   // 2
    "N\xFAmero m\xE1ximo de campos diferentes foi atingido.",                             // 3
    "N\xFAmero m\xE1ximo de par\xE2metros na cl\xE1usula 'WHERE/HAVING' foi atingido.",   // 4
    "N\xFAmero m\xE1ximo de \xEDndices compostos 32 foi atingido.",                       // 5
    "Nome da tabela muito grande: deve ser <= 23",                                        // 6
    "O n\xFAmero m\xE1ximo de campos em uma cl\xE1usula SELECT foi excedido.",            // 7
    "N\xFAmero m\xE1ximo de colunas excedido na cl\xE1usula 'ORDER BY/GROUP BY'.",        // 8
    "Coluna desconhecida %s.",                                                            // 9
    "Nome de coluna inv\xE1lido: %s.",                                                    // 10
    "N\xFAmero de coluna inv\xE1lido: %d.",                                               // 11
    "A(s) seguinte(s) coluna(s) n\xE3o tem (t\xEAm) um \xEDndice associado %s.",          // 12
    "Nome de coluna amb\xEDguo na lista de campos: %s.",                                  // 13
    "Coluna n\xE3o encontrada %s.",                                                       // 14
    "Nome de coluna duplicado: %s.",                                                      // 15
    "Uma chave prim\xE1ria j\xE1 foi definida para esta tabela.",                         // 16
    "A tabela n\xE3o tem chave prim\xE1ria.",                                             // 17
    "O comando cria uma chave prim\xE1ria duplicada em %s.",                              // 18
    "Tipos incompat\xEDveis.",                                                            // 19
    "O tamanho do campo deve ser um valor inteiro positivo.",                             // 20
    "O valor %s n\xE3o \xE9 um n\xFAmero v\xE1lido para o tipo desejado: %s.",            // 21
    "Tipo de dado incompat\xEDvel para a chamada da fun\xE7\xE3o: %s",                    // 22
    "O n\xFAmero de campos \xE9 diferente do n\xFAmero de valores ",                      // 23
    "O n\xFAmero de valores dado n\xE3o corresponde \xE0 defini\xE7\xE3o da tabela %d.",  // 24
    "O tamanho do valor padr\xE3o \xE9 maior que o tamanho da coluna.",                   // 25
    "Esta inst\xE2ncia do driver foi fechada e n\xE3o pode mais ser usada. Por favor, obtenha "
    "uma nova inst\xE2ncia.",                                                        // 26
    "ResultSet j\xE1 fechado!",                                                      // 27
    "ResultSetMetaData n\xE3o pode ser usado depois que o ResultSet \xE9 fechado.",  // 28
    "O id da aplica\xE7\xE3o deve ter quatro caracteres.",                           // 29
    "O incremento deve ser maior que 0 ou -1.",                                      // 30
    "Iterador j\xE1 fechado.",                                                       // 31
    "Prepared statement fechado. Por favor, prepare-o novamente.",                   // 32
    "Nome de tabela n\xE3o encontrado: %s.",                                         // 33
    "Tabela j\xE1 criada: %s.",                                                      // 34
    "N\xE3o \xE9 poss\xEDvel abrir uma tabela em uma conex\xE3o com um formato de string "
    "diferente.",                                       // 35
    "ROWID n\xE3o pode ser alterado pelo usu\xE1rio!",  // 36
    "A consulta n\xE3o retorna um ResultSet.",          // 37
    "A consulta n\xE3o realiza atualiza\xE7\xF5"
    "es no banco de dados.",                                                                  // 38
    "Nem todos os par\xE2metros da consulta tiveram seus valores definidos.",                 // 39
    "Um valor n\xE3o foi definido para o par\xE2metro %d.",                                   // 40
    "Invalid parameter index.",                                                               // 41
    "N\xE3o \xE9 poss\xEDvel renomear a tabela. Esta tabela j\xE1 existe: %s.",               // 42
    "A coluna j\xE1 existe: %s.",                                                             // 43
    "Tabela/alias n\xE3o \xFAnico: %s.",                                                      // 44
    "Este alias j\xE1 est\xE1 sendo usado nesta express\xE3o: %s.",                           // 45
    "Um alias \xE9 necess\xE1rio para a coluna com fun\xE7\xE3o de agrega\xE7\xE3o.",         // 46
    "Apenas CREATE TABLE e CREATE INDEX s\xE3o permitidos no Vendrake.execute()",             // 47
    "As cl\xE1usulas ORDER BY e GROUP BY devem coincidir.",                                   // 48
    "N\xE3o h\xE1 suporte para colunas virtuais em consultas SQL com cl\xE1usula GROUP BY.",  // 49
    "Todas colunas que n\xE3os\xE3o fun\xE7\xF5"
    "es de agrega\xE7\xE3o na cl\xE1usula SELECT devem "
    "estar na cl\xE1usula GROUP BY.",  // 50
    "%s n\xE3o \xE9 uma fun\xE7\xE3o de agrega\xE7\xE3o. Todos os campos presentes em uma "
    "cl\xE1usula HAVING devem estar listados na cl\xE1usula SELECT como fun\xE7\xF5"
    "es de "
    "agrega\xE7\xE3o com alias.",  // 51
    "N\xE3o \xE9 poss\xEDvel misturar fun\xE7\xF5"
    "es de agrega\xE7\xE3o com colunas reais na "
    "cl\xE1usula SELECT sem uma cl\xE1usula GROUP BY.",  // 52
    "N\xE3o \xE9 poss\xEDvel ter fun\xE7\xF5"
    "es de agrega\xE7\xE3o com cl\xE1usula ORDER BY e sem "
    "cl\xE1usula GROUP BY.",  // 53
    "%s n\xE3o foi listado na cl\xE1usula SELECT. Todos os campos presentes em uma cl\xE1usula "
    "HAVING devem estar listados na cl\xE1usula SELECT como fun\xE7\xF5"
    "es de agrega\xE7\xE3o com "
    "alias.",  // 54
    "As fun\xE7\xF5"
    "es de agrega\xE7\xE3o SUM e AVG n\xE3o s\xE3o usadas com campos do tipo DATE "
    "e DATETIME.",                                                                                // 55
    "O valor n\xE3o \xE9 um DATE: %s.",                                                           // 56
    "O valor n\xE3o \xE9 um DATETIME: %s.",                                                       // 57
    "\xCDndice j\xE1 criado para a coluna %s.",                                                   // 58
    "N\xE3o \xE9 poss\xEDvel apagar um \xEDndice de chave prim\xE1ria com drop index.",           // 59
    "\xCDndice muito grande. Ele n\xE3o pode ter mais de 32767 n\xF3s.",                          // 60
    "A chave prim\xE1ria n\xE3o pode ter null.",                                                  // 61
    "O campo n\xE3o pode ser null: %s.",                                                          // 62
    "Um par\xE2metro em uma cl\xE1usula where n\xE3o pode ser null.",                             // 63
    "ResultSet em posi\xE7\xE3o de registro inv\xE1lida: %d.",                                    // 64
    "Valor inv\xE1lido para casas decimais: %d. Deve estar entre -1 e 40.",                       // 65
    "N\xE3o \xE9 poss\xEDvel ler da tabela %s.",                                                  // 66
    "N\xE3o \xE9 poss\xEDvel carregar o n\xF3 folha!",                                            // 67
    "A tabela est\xE1 corrompida: %s.",                                                           // 68
    "A tabela n\xE3o foi fechada corretamente: %s.",                                              // 69
    "Uma tabela fechada corretamente n\xE3o pode ser usada em recoverTable(): %s.",               // 70
    "N\xE3o foi poss\xEDvel encontrar a posi\xE7\xE3o do registro do \xEDndice na exclus\xE3o.",  // 71
    "O formato da tabela (%d) \xE9 incompat\xEDvel com a vers\xE3o do Vendrake. Por favor, "
    "atualize suas tabelas.",                                               // 72
    "O formato da tabela n\xE3o \xE9 o anterior: %s.",                      // 73
    "Caminho inv\xE1lido: %s.",                                             // 74
    "Posi\xE7\xE3o de arquivo inv\xE1lida: %d.",                            // 75
    "Banco de dados n\xE3o encontrado.",                                    // 76
    "Uma tabela aberta n\xE3o pode ser recuperada ou convertida: %s.",      // 77
    "O tamanho total de um blob n\xE3o pode ser maior que 10 Mb.",          // 78
    "Este n\xE3o \xE9 um multiplicador de tamanho v\xE1lido.",              // 79
    "Um tipo blob n\xE3o pode fazer parte de uma chave prim\xE1ria.",       // 80
    "Uma coluna BLOB n\xE3o pode ser indexada.",                            // 81
    "Um BLOB n\xE3o pode estar na cl\xE1usula where.",                      // 82
    "Um BLOB n\xE3o pode ser convertido em uma string.",                    // 83
    "Tipos blob n\xE3o podem estar em cl\xE1usulas ORDER BY ou GROUP BY.",  // 84
    "N\xE3o \xE9 poss\xEDvel comparar BLOBs.",                              // 85
    "S\xF3 \xE9 poss\xEDvel inserir ou atualizar um BLOB por meio de prepared statements usando "
    "setBlob().",                                                                                     // 86
    "A tabela est\xE1 em uso por outra conex\xE3o ou processo: %s.",                                  // 87
    "Identificador de aplica\xE7\xE3o inv\xE1lido: %s.",                                              // 88
    "O nome de uma pasta n\xE3o pode conter ';': %s.",                                                // 89
    "Comando interrompido.",                                                                          // 90
    "A tabela foi compactada depois que este resultado ou iterador foi criado; crie-o de novo: %s.",  // 91
    "O comando %d do log n\xE3o tem conex\xE3o: o log deve come\xE7"
    "ar com uma linha \"new VendrakeConnection\".",  // 92
    "Linha de conex\xE3o inv\xE1lida no log: %s.",   // 93
};

// Entry i must say the same as Portuguese entry i and take the same conversions in the same order,
// because raiseError passes one argument list whichever language is current. Entry 21 takes two %s
// in both arrays, entry 72 one %d. A %s facing a %d at the same number would read an integer as a
// pointer, and in one language only. A literal percent sign has to be written as %%, since
// raiseError uses the text as a printf format. The two texts may differ in length.
constexpr const char* ENGLISH_TEXTS[MESSAGE_COUNT] = {
    "Error: ",                                                                                         // 0
    " Near position %d.",                                                                              // 1
    "Syntax error.",                                                                                   // 2
    "Maximum number of different fields was reached.",                                                 // 3
    "Maximum number of parameters in the 'WHERE/HAVING' clause was reached.",                          // 4
    "Maximum number of composed indices 32 was reached.",                                              // 5
    "Table name too big: must be <= 23.",                                                              // 6
    "The maximum number of fields in a SELECT clause was exceeded.",                                   // 7
    "Maximum number of columns exceeded in the 'ORDER BY/GROUP BY' clause.",                           // 8
    "Unknown column %s.",                                                                              // 9
    "Invalid column name: %s.",                                                                        // 10
    "Invalid column number: %d.",                                                                      // 11
    "The following column(s) does (do) not have an associated index %s.",                              // 12
    "Column name in field list is ambiguous: %s.",                                                     // 13
    "Column not found %s.",                                                                            // 14
    "Duplicated column name: %s.",                                                                     // 15
    "A primary key was already defined for this table.",                                               // 16
    "Table does not have a primary key.",                                                              // 17
    "Statement creates a duplicated primary key in %s.",                                               // 18
    "Incompatible types.",                                                                             // 19
    "Field size must be a positive interger value.",                                                   // 20
    "Value %s is not a valid number for the desired type: %s.",                                        // 21
    "Incompatible data type for the function call: %s",                                                // 22
    "The number of fields does not match the number of values ",                                       // 23
    "The given number of values does not match the table definition %d.",                              // 24
    "Length of default value is bigger than column size.",                                             // 25
    "This driver instance was closed and cannot be used anymore. Please get a new instance of it.",    // 26
    "ResultSet already closed!",                                                                       // 27
    "ResultSetMetaData cannot be used after the ResultSet is closed.",                                 // 28
    "The application id must be four characters long.",                                                // 29
    "The increment must be greater than 0 or -1.",                                                     // 30
    "Iterator already closed.",                                                                        // 31
    "Prepared statement closed. Please prepare it again.",                                             // 32
    "Table name not found: %s.",                                                                       // 33
    "Table already created: %s.",                                                                      // 34
    "It is not possible to open a table within a connection with a different string format.",          // 35
    "ROWID can't be changed by the user!",                                                             // 36
    "Query does not return result set.",                                                               // 37
    "Query does not perform updates in the database.",                                                 // 38
    "Not all parameters of the query had their values defined.",                                       // 39
    "A value was not defined for the parameter %d.",                                                   // 40
    "Invalid parameter index.",                                                                        // 41
    "Can't rename table. This table already exists: %s.",                                              // 42
    "Column already exists: %s.",                                                                      // 43
    "Not unique table/alias: %s.",                                                                     // 44
    "This alias is already being used in this expression: %s.",                                        // 45
    "An alias is required for the aggregate function column.",                                         // 46
    "Only CREATE TABLE and CREATE INDEX can be used in Vendrake.execute().",                           // 47
    "ORDER BY and GROUP BY clauses must match.",                                                       // 48
    "No support for virtual columns in SQL queries with GROUP BY clause.",                             // 49
    "All non-aggregation function columns in the SELECT clause must also be in the GROUP BY clause.",  // 50
    "%s is not an aggregation function. All fields present in a HAVING clause must be listed in the SELECT "
    "clause as aliased aggregation functions.",  // 51
    "Can't mix aggregation functions with real columns in the SELECT clause without a GROUP BY clause.",  // 52
    "Can't have aggregation functions with ORDER BY clause and no GROUP BY clause.",  // 53
    "%s was not listed in the SELECT clause. All fields present in a HAVING clause must be listed in the "
    "SELECT clause as aliased aggregation funtions.",                                               // 54
    "SUM and AVG aggregation functions are not used with DATE and DATETIME type fields.",           // 55
    "Value is not a DATE: %s.",                                                                     // 56
    "Value is not a DATETIME: %s.",                                                                 // 57
    "Index already created for column %s.",                                                         // 58
    "Can't drop a primary key index withdrop index.",                                               // 59
    "Index too large. It can't have more than 32767 nodes.",                                        // 60
    "Primary key can't have null.",                                                                 // 61
    "Field can't be null: %s.",                                                                     // 62
    "A parameter in a where clause can't be null.",                                                 // 63
    "ResultSet in invalid record position: %d.",                                                    // 64
    "Invalid value for decimal places: %d. It must range from -1 to 40.",                           // 65
    "Can't read from table %s.",                                                                    // 66
    "Can't load leaf node!",                                                                        // 67
    "Table is corrupted: %s.",                                                                      // 68
    "Table not closed properly: %s.",                                                               // 69
    "A properly closed table can't be used in recoverTable(): %s.",                                 // 70
    "Can't find index record position on delete.",                                                  // 71
    "The table format (%d) is incompatible with Vendrake version. Please update your tables.",      // 72
    "The table format is not the previous one: %s.",                                                // 73
    "Invalid path: %s.",                                                                            // 74
    "Invalid file position: %d.",                                                                   // 75
    "Database not found.",                                                                          // 76
    "An opened table can't be recovered or converted: %s.",                                         // 77
    "The total size of a blob can't be greater then 10 Mb.",                                        // 78
    "This is not a valid size multiplier.",                                                         // 79
    "A blob type can't be part of a primary key.",                                                  // 80
    "A BLOB column can't be indexed.",                                                              // 81
    "A BLOB can't be in the where clause.",                                                         // 82
    "A BLOB can't be converted to a string.",                                                       // 83
    "Blobs types can't be in ORDER BY or GROUP BY clauses.",                                        // 84
    "It is not possible to compare BLOBs.",                                                         // 85
    "It is only possible to insert or update a BLOB through prepared statements using setBlob().",  // 86
    "Table is in use by another connection or process: %s.",                                        // 87
    "Invalid application id: %s.",                                                                  // 88
    "A folder name can't contain ';': %s.",                                                         // 89
    "Statement interrupted.",                                                                       // 90
    "The table was purged after this result set or iterator was made; make it again: %s.",          // 91
    "Command %d of the log has no connection: a log must start with a \"new VendrakeConnection\" line.",  // 92
    "Invalid connection line in the log: %s.",  // 93
};

// Longest formatted text handed to the host; longer results are cut at this size.
constexpr size_t RAISE_BUFFER_SIZE = 1024;

// Both languages share one array: message i is at i in Portuguese and at MESSAGE_BLOCK_SIZE + i in
// English, so message 47, the refusal of runCreate, has its texts in slots 47 and
// MESSAGE_BLOCK_SIZE + 47. The slots point at the string literals themselves, so nothing here is
// owned or freed. As a static array it starts with null pointers, and until fillMessageTable has
// run, messageText gives an empty text for every number in range.
const char* messageTable[2 * MESSAGE_BLOCK_SIZE];
// Null until setLanguageSource is called, which currentLanguage takes as English. A function is
// kept rather than a language value, so what it answers at the moment of a lookup decides the
// language of that lookup.
LanguageSource languageSource = nullptr;

}  // namespace

// Must run before the first text is wanted; an exception raised earlier would still have its class
// but an empty message. One pass writes both languages, which keeps the two blocks in step.
// Running it again stores the same pointers and changes nothing. Neither the fill nor the lookup
// takes a lock, so the fill has to be finished before other threads raise errors.
void fillMessageTable() {
    for (int32_t i = 0; i < MESSAGE_BLOCK_SIZE; i++) {
        // The loop runs to MESSAGE_BLOCK_SIZE while the source arrays hold MESSAGE_COUNT entries,
        // so the test prevents a read past their end; the spare slots of a larger block get an
        // empty string. With 94 texts, numbered 0 to 93, i = 93 copies the last one and i = 94
        // stores the empty string.
        messageTable[i] = i < MESSAGE_COUNT ? PORTUGUESE_TEXTS[i] : "";
        // The offset has to stay the one messageText adds for English. The block must also be at
        // least MESSAGE_COUNT long, or the texts beyond it would not be copied in either language.
        messageTable[MESSAGE_BLOCK_SIZE + i] = i < MESSAGE_COUNT ? ENGLISH_TEXTS[i] : "";
    }
}

// Stores the pointer without calling it, so a source may be installed before it can answer,
// provided it can by the first lookup. It must then stay callable for as long as messages are
// looked up. The last call wins, and passing null goes back to English. Texts already returned by
// messageText are not changed by a new source.
void setLanguageSource(LanguageSource source) {
    languageSource = source;
}

// Asks the source afresh on each call; nothing is cached. The answer is passed on unchecked:
// messageText compares it with PORTUGUESE alone, so every other value ends in the English block.
// Since the source runs inside raiseError, by way of messageText, it must not raise errors through
// raiseError itself, or the lookup would call back into the source without end.
int32_t currentLanguage() {
    return languageSource ? languageSource() : ENGLISH;
}

// Returns the format text, not the finished message: entry 33 comes back in English as "Table name
// not found: %s." and raiseError fills in the name. A caller that formats the text itself has to
// supply the arguments of that entry. The pointer refers to a string literal, so it stays valid
// after a change of language and must not be freed or written to. The bytes are Windows-1252, one
// byte for each accented letter, so they cannot be passed on as UTF-8 without a conversion.
const char* messageText(int32_t index) {
    // The bound is the block and not MESSAGE_COUNT, so a spare number inside the block passes and
    // gives an empty text. An index equal to MESSAGE_BLOCK_SIZE would reach the first English text
    // when the language is Portuguese and lie just past the table in English. Keeping the range is
    // up to the caller, as the check is not compiled when NDEBUG is defined.
    assert(index >= 0 && index < MESSAGE_BLOCK_SIZE);
    // The test names Portuguese alone, which makes English the fallback for a language value this
    // table has no block for.
    int32_t slot = currentLanguage() == PORTUGUESE ? index : index + MESSAGE_BLOCK_SIZE;
    const char* text = messageTable[slot];
    // A slot is null before fillMessageTable has run, or when its array entry was left without an
    // initializer. The empty string keeps raiseError from giving vsnprintf a null format, which is
    // undefined behaviour.
    return text ? text : "";
}

// Formats the text in the current language and has the host raise `className` with it. It returns
// normally, so callers must leave with their own failure value, as insertFromParse does with
// UPDATE_FAILED and runCreate with false. The arguments have to match the entry's conversions in
// number, type and order: an int for %d, a NUL-terminated char string for %s, so SQL text held as
// JChar does not fit. The compiler cannot check this, because the format comes from a table. The
// out-of-memory path of runStatement bypasses this function and raises without a text.
void raiseError(Context context, const char* className, Message message, ...) {
    // On the stack, so the message takes no room from the statement's scratch heap, whose
    // exhaustion is an error of its own. The text lives only until this function returns.
    char text[RAISE_BUFFER_SIZE];
    va_list arguments;
    // `message` is named here because it is the last fixed parameter; another one added after it
    // would have to take its place. The list is good for one pass, so a second formatting would
    // need its own va_copy.
    va_start(arguments, message);
    // Writes at most 1023 bytes and a closing NUL; the rest is dropped silently, since the return
    // value is not used. Entry 33 in English has 23 fixed characters, so a name of 1000 bytes just
    // fits, one of 1001 loses the final period and a longer one also loses its own end.
    vsnprintf(text, sizeof text, messageText(message), arguments);
    va_end(arguments);
    // The finished text goes in as an argument of "%s" and not as the format, because it may
    // contain percent signs that came from an argument. A table called "a%sb" in entry 33 would
    // otherwise make the host look for a string that was never passed.
    vm.throwExceptionNamed(context, className, "%s", text);
}

}  // namespace vendrake::engine
