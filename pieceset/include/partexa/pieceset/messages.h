// The texts of the piece-set operations' results and reports, in one place.
//
// Each text has an English original, which the command line shows and which
// is the key of its message catalogue (po/), and the classic Spanish text,
// which the window shows and which the Spanish catalogue gives back exactly.
// Lines are separated by a lone '\r'; "%s" marks where a value goes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace partexa {

struct Text {
  const char* English;
  const char* Classic;
};

namespace texts {
// Result messages.
inline constexpr Text FileTooSmall{"The file is smaller than the block size.\rIt cannot be split.",
                                   "Tamaño del archivo es menor q el tamaño de los bloques.\rNo se puede Dividir"};
inline constexpr Text BlockTooLarge{
    "Sorry, this version does not work\rwith blocks larger than 7 MB.",
    "Disculpara Uds pero esta version\rno trabaja con Tamaños de bloques matores a 7MB"};
inline constexpr Text NotPieceSet{"The file is not valid.\rCheck that it is a file made by Partexa v0.1.",
                                  "El archivo no es valido.\rVerifique que sea un archivo generado por Partexa v0.1"};
inline constexpr Text PieceMissing{
    "The files cannot be joined because a file is missing.\rRemember to put all the files in the same folder.",
    "No se puede unir los archivo por que falta un archivo.\rRecuerde colocar todos los archivos en la misma "
    "carpeta."};
inline constexpr Text PasswordCancelled{
    "The file has a password fused with the data.\rWithout it the process stops.",
    "El archivo posee contraseña fundida con la data.\rSin ella el proceso se detiene."};
inline constexpr Text WrongPassword{"Wrong password, or the set's first piece is damaged.", "El password ingresado es FALSO."};
inline constexpr Text IllegalSize{"The block size value is ILLEGAL.", "El valor de Tamaño de los bloques es ILEGAL."};

// Report lines.
inline constexpr Text SplitDone{"The split completed SUCCESSFULLY.", "La division concluyo CORRECTAMENTE."};
inline constexpr Text JoinDone{"The join completed SUCCESSFULLY.", "La union concluyo CORRECTAMENTE."};
inline constexpr Text ReportFile{"File : %s", "Archivo : %s"};
inline constexpr Text SplitSize{"Size : %s MB", "Tamaño : %s MB"};
inline constexpr Text PieceCount{"Pieces : %s", "NroBloques : %s"};
inline constexpr Text SplitCompressedYes{"Compressed : [YES]", "Comprimido : [SI]"};
inline constexpr Text SplitCompressedNo{"Compressed : [NO]", "Comprimido : [NO]"};
inline constexpr Text SplitPackedSize{"Packed size: %s MB", "SizeCompress: %s MB"};
inline constexpr Text SplitPasswordYes{"Password : [YES]", "Password : [SI]"};
inline constexpr Text SplitPasswordNo{"Password : [NO]", "Password : [NO]"};
inline constexpr Text PiecesHeading{"PIECES :", "BLOQUES :"};
inline constexpr Text SplitPieceLine{"   Piece(%s) %s  Size : %s MB", "   Bloque(%s) %s  Size : %s MB"};
inline constexpr Text JoinOriginalSize{"Original size : %s MB", "SizeOriginal : %s MB"};
inline constexpr Text JoinPackedSize{"Packed size : %s MB", "Compress Size : %s MB"};
inline constexpr Text JoinCompressedYes{"Compressed [YES]", "Comprimido [SI]"};
inline constexpr Text JoinCompressedNo{"Compressed [NO]", "Comprimido [NO]"};
inline constexpr Text JoinPasswordYes{"Password [YES]", "Password [SI]"};
inline constexpr Text JoinPasswordNo{"Password [NO]", "Password [NO]"};
inline constexpr Text JoinPieceLine{"   %s Size : %s MB", "   %s Size : %s MB"};

// Checks and repairs with recovery pieces: each bad piece, why it is bad,
// and why the recovery pieces cannot rebuild the bad ones. The Spanish is
// the command line's (these texts are newer than the window).
inline constexpr Text BadPiecesHeading{"bad pieces:", "piezas defectuosas:"};
inline constexpr Text PieceMissingLine{"  %s: missing", "  %s: falta"};
inline constexpr Text PieceDamagedLine{"  %s: damaged (%s)", "  %s: dañada (%s)"};
inline constexpr Text WrongSize{"%s bytes instead of %s", "%s bytes en lugar de %s"};
inline constexpr Text ChecksumMismatch{"does not match its checksum", "no coincide con su suma de control"};
inline constexpr Text NotRecoveryPiece{"not a recovery piece", "no es una pieza de recuperación"};
inline constexpr Text HoldsOtherRecoveryPiece{"it holds recovery piece %s", "contiene la pieza de recuperación %s"};
inline constexpr Text OtherSetsRecoveryPiece{"a recovery piece of another set", "una pieza de recuperación de otro conjunto"};
inline constexpr Text RecoveryDataSize{"its data is %s bytes instead of %s", "sus datos son %s bytes en lugar de %s"};
inline constexpr Text NotThisSetsRecoveryPiece{"not a recovery piece of this set",
                                               "no es una pieza de recuperación de este conjunto"};
inline constexpr Text NoRecoveryPieces{"there are no recovery pieces to rebuild them from",
                                       "no hay piezas de recuperación con las que reconstruirlas"};
inline constexpr Text NoRecoveryPieceLeft{"none of the set's recovery pieces is left to rebuild them from",
                                          "no queda ninguna de las piezas de recuperación del conjunto para "
                                          "reconstruirlas"};
inline constexpr Text GroupShortfall{
    "group %s (pieces %s to %s) has %s bad pieces; its recovery pieces rebuild at most %s",
    "el grupo %s (piezas %s a %s) tiene %s piezas defectuosas; sus piezas de recuperación reconstruyen %s como "
    "máximo"};
inline constexpr Text SetShortfall{"the set has %s bad pieces; its recovery pieces rebuild at most %s",
                                   "el conjunto tiene %s piezas defectuosas; sus piezas de recuperación reconstruyen "
                                   "%s como máximo"};
inline constexpr Text CannotRepair{"the set cannot be repaired:", "el conjunto no se puede reparar:"};
inline constexpr Text CannotRebuild{"the set is damaged and its recovery pieces cannot rebuild it:",
                                    "el conjunto está dañado y sus piezas de recuperación no pueden reconstruirlo:"};
// Repair failures and notes about files that are not used.
inline constexpr Text RebuiltNotWritten{
    "%s: the rebuilt piece does not match its recorded checksum, so it was not written; the recovery pieces may "
    "not belong to this set",
    "%s: la pieza reconstruida no coincide con su suma de control registrada, así que no se escribió; puede que "
    "las piezas de recuperación no sean de este conjunto"};
inline constexpr Text NothingToCheck{
    "%s: the set has no recovery pieces (NAME.R01, ...) and no checksum file; nothing can be checked or rebuilt",
    "%s: el conjunto no tiene piezas de recuperación (NOMBRE.R01, ...) ni archivo de sumas de control; no se puede "
    "comprobar ni reconstruir nada"};
inline constexpr Text NoteOtherSetsRecovery{
    "the recovery pieces %s.R* belong to another set (none of the pieces matches their checksums); they are not "
    "used",
    "las piezas de recuperación %s.R* son de otro conjunto (ninguna pieza coincide con sus sumas de control); no "
    "se usan"};
inline constexpr Text NoteOtherSetsRecoveryPiece{"%s: a recovery piece of another set; not used",
                                                 "%s: una pieza de recuperación de otro conjunto; no se usa"};
inline constexpr Text NoteOtherSetsChecksumFile{"%s: belongs to another set (none of the pieces matches it); not used",
                                                "%s: es de otro conjunto (ninguna pieza coincide con él); no se usa"};
// Recovery pieces refused before a split or a protection starts.
inline constexpr Text TooManyRecoveryPieces{"too many recovery pieces asked for",
                                            "se han pedido demasiadas piezas de recuperación"};
inline constexpr Text TooManyRecoveryPiecesInAll{
    "too many recovery pieces asked for: %s in each of %s groups make %s, and a set has at most %s; ask for fewer "
    "or choose larger pieces",
    "se han pedido demasiadas piezas de recuperación: %s en cada uno de %s grupos son %s, y un conjunto tiene %s "
    "como máximo; pida menos o elija piezas más grandes"};
inline constexpr Text RecoverySetTooLarge{
    "recovery pieces cover sets of at most %s pieces; this set has %s: choose larger pieces",
    "las piezas de recuperación cubren conjuntos de %s piezas como máximo; este conjunto tiene %s: elija piezas más "
    "grandes"};
inline constexpr Text RecoverySplitTooLarge{
    "recovery pieces cover sets of at most %s pieces; this set would have %s: choose larger pieces",
    "las piezas de recuperación cubren conjuntos de %s piezas como máximo; este conjunto tendría %s: elija piezas "
    "más grandes"};
inline constexpr Text RecoveryPieceTooLarge{
    "recovery pieces cover pieces of at most %s bytes; choose smaller pieces",
    "las piezas de recuperación cubren piezas de %s bytes como máximo; elija piezas más pequeñas"};
// Why a recovery piece's header is refused (recovery::ReadRecoveryHeader).
inline constexpr Text HeaderNoSignature{"not a recovery piece (no signature)", "no es una pieza de recuperación (sin firma)"};
inline constexpr Text HeaderOtherVersion{"recovery piece of another format version",
                                         "pieza de recuperación de otra versión del formato"};
inline constexpr Text HeaderWrongLength{"damaged header (wrong length)", "cabecera dañada (longitud errónea)"};
inline constexpr Text HeaderChecksum{"damaged header (checksum mismatch)",
                                     "cabecera dañada (la suma de control no coincide)"};
}  // namespace texts

// Every text above, for the catalogue's check.
std::span<const Text> AllTexts();

// How a front end turns a text into the words it shows: Translator
// (pieceset.h), ClassicText (the window's: always the classic text) or:
std::string EnglishText(const Text& text);  // the English original

// A text's pattern with its values, kept to be worded later in a language.
struct Wording {
  const Text* text = nullptr;
  std::vector<std::string> values;
  std::string In(Translator translate) const;
};

// A failure whose message is made of the texts above, thrown where no
// translator is at hand: what() gives the message in English, In() in the
// language of a front end (see ErrorText).
class WordedError : public PieceSetError {
 public:
  using Words = std::function<std::string(Translator)>;
  WordedError(Kind kind, std::string path, Wording wording);
  WordedError(Kind kind, std::string path, Words words);
  std::string In(Translator translate) const { return (*words_)(translate); }

 private:
  std::shared_ptr<const Words> words_;  // shared: copying an exception must not throw
};

// The message of `error` in the language of `translate`: worded anew when
// it is a WordedError, otherwise what() as it is.
std::string ErrorText(const PieceSetError& error, Translator translate);

// `pattern` with each "%s" replaced by the next of `values`, in order.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values);

// The result messages of the operations' codes ("" for the Ok codes).
std::string SplitResultMessage(SplitResult result, Translator translate);
std::string JoinResultMessage(JoinResult result, Translator translate);

// The reports of a split and a join, built from their outcomes. `compressed`
// and `protected` are the request's choices for a split.
std::string SplitReport(const std::string& sourcePath, bool compressed, bool hasPassword,
                        const SplitOutcome& outcome, Translator translate);
std::string JoinReport(const JoinOutcome& outcome, Translator translate);

}  // namespace partexa
