<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>DownloadVavadizaData</name>
    <message>
        <source>(%1)</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>試聴データのダウンロードでエラーが発生しました。</source>
        <translation>An error occurred while downloading the audition data.</translation>
    </message>
</context>
<context>
    <name>LumoPlayer</name>
    <message>
        <source>ミルテラ SMF試聴プレーヤー</source>
        <translation>Mirutera SMF Audition Player</translation>
    </message>
</context>
<context>
    <name>TBxCtrl</name>
    <message>
        <source>&apos;&apos;%1&apos;&apos; は整数ではありません</source>
        <translation>&apos;%1&apos; is not an integer</translation>
    </message>
    <message>
        <source>TOpenDialogまたはTSaveDialogかその派生オブジェクトを指定して下さい</source>
        <translation>Specify a TOpenDialog, a TSaveDialog or an object derived from them</translation>
    </message>
</context>
<context>
    <name>TBxFormPosition</name>
    <message>
        <source>このコンポーネントはTFormの派生クラスにしか使用できません</source>
        <translation>This component can only be used on a class derived from TForm</translation>
    </message>
</context>
<context>
    <name>TBxMsgBox</name>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>中止(&amp;A)</source>
        <translation>&amp;Abort</translation>
    </message>
    <message>
        <source>再試行(&amp;R)</source>
        <translation>&amp;Retry</translation>
    </message>
    <message>
        <source>無視(&amp;I)</source>
        <translation>&amp;Ignore</translation>
    </message>
    <message>
        <source>すべて(&amp;A)</source>
        <translation>&amp;All</translation>
    </message>
    <message>
        <source>すべていいえ(&amp;O)</source>
        <translation>N&amp;o to All</translation>
    </message>
    <message>
        <source>すべてはい(&amp;A)</source>
        <translation>Yes to &amp;All</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>閉じる(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirmation</translation>
    </message>
</context>
<context>
    <name>TBxProfile</name>
    <message>
        <source>TBxUserPrifile.RootKey: 実行中にこの値を変更する事はできません</source>
        <translation>TBxUserPrifile.RootKey: this value cannot be changed while the program runs</translation>
    </message>
    <message>
        <source>TBxProfileオブジェクトが作成されていません</source>
        <translation>The TBxProfile object has not been created</translation>
    </message>
    <message>
        <source>TBxUserProfile: RootKeyを指定してください</source>
        <translation>TBxUserProfile: specify the RootKey</translation>
    </message>
    <message>
        <source>TSystemPrifile.RootKey: 実行中にこの値を変更する事はできません</source>
        <translation>TSystemPrifile.RootKey: this value cannot be changed while the program runs</translation>
    </message>
    <message>
        <source>TBxSysProfileオブジェクトが作成されていません</source>
        <translation>The TBxSysProfile object has not been created</translation>
    </message>
    <message>
        <source>TBxSystemProfile: RootKeyを指定してください</source>
        <translation>TBxSystemProfile: specify the RootKey</translation>
    </message>
</context>
<context>
    <name>TBxRegistry</name>
    <message>
        <source>&apos;%1&apos; の取得に失敗しました</source>
        <translation>Could not read &apos;%1&apos;</translation>
    </message>
    <message>
        <source>&apos;%1&apos; のデータ型が不正です</source>
        <translation>&apos;%1&apos; has the wrong data type</translation>
    </message>
    <message>
        <source>&apos;%1&apos; の設定に失敗しました</source>
        <translation>Could not write &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>TBxShell</name>
    <message>
        <source>フォルダを選択して下さい</source>
        <translation>Choose a folder</translation>
    </message>
</context>
<context>
    <name>TDlgProxy</name>
    <message>
        <source>プロキシ サーバーの設定</source>
        <translation>Proxy Server Settings</translation>
    </message>
    <message>
        <source>独自にプロキシ サーバーの情報を設定される場合は、下の項目を
設定してください。</source>
        <translation>To use a proxy server of your own choice, fill in
the fields below.</translation>
    </message>
    <message>
        <source>アドレス:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>ポート:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>独自にプロキシサーバーの設定を行う</source>
        <translation>Use my own proxy server settings</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ポートを入力してください。</source>
        <translation>Please enter the port.</translation>
    </message>
    <message>
        <source>アドレスを入力してください。</source>
        <translation>Please enter the address.</translation>
    </message>
</context>
<context>
    <name>TFormMain</name>
    <message>
        <source>LUMO試聴プレーヤー</source>
        <translation>LUMO Audition Player</translation>
    </message>
    <message>
        <source>曲名</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>アーティスト</source>
        <translation>Artist</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>プロキシ設定</source>
        <translation>Proxy settings</translation>
    </message>
    <message>
        <source>ZIPファイル(*.zip)|*.zip</source>
        <translation>ZIP files (*.zip)|*.zip</translation>
    </message>
    <message>
        <source>ファイル解析</source>
        <translation>Analyse file</translation>
    </message>
    <message>
        <source>ファイル名を指定して下さい。</source>
        <translation>Please give a file name.</translation>
    </message>
    <message>
        <source>ファイルが見つかりません。</source>
        <translation>The file cannot be found.</translation>
    </message>
    <message>
        <source>ZIPファイルを指定して下さい。</source>
        <translation>Please give a ZIP file.</translation>
    </message>
    <message>
        <source>ZIPファイルからMIDIファイルを取り出せません。</source>
        <translation>The MIDI file cannot be taken out of the ZIP file.</translation>
    </message>
    <message>
        <source>準備中</source>
        <translation>Preparing</translation>
    </message>
    <message>
        <source>再生中</source>
        <translation>Playing</translation>
    </message>
    <message>
        <source>待機中</source>
        <translation>Idle</translation>
    </message>
</context>
<context>
    <name>TInstanceCoordinator</name>
    <message>
        <source>前に起動したプレーヤーが終了しないため、プログラムを起動できません。</source>
        <translation>The program cannot start because a player started earlier does not end.</translation>
    </message>
    <message>
        <source>前に起動したプレーヤーが終了しないため、再生できません。</source>
        <translation>The audition cannot be played because a player started earlier does not end.</translation>
    </message>
    <message>
        <source>不明なエラーが発生した為、プログラムを起動できません｡</source>
        <translation>The program cannot start because an unknown error occurred.</translation>
    </message>
    <message>
        <source>実行時フォルダー「%1」を使用できない為、プログラムを起動できません｡</source>
        <translation>The program cannot start because the runtime folder “%1” cannot be used.</translation>
    </message>
</context>
<context>
    <name>TMidiOut</name>
    <message>
        <source>エクスクルーシブを送信するときは、<byte value="xd"/>
CallBackWindowHandleを設定してコールバック関数を定義する必要があります。</source>
        <translation>To send exclusive messages,<byte value="xd"/>
set CallBackWindowHandle and define a callback function.</translation>
    </message>
</context>
<context>
    <name>TSmfPlayer</name>
    <message>
        <source>MIDIポートが開けません。</source>
        <translation>The MIDI port cannot be opened.</translation>
    </message>
</context>
<context>
    <name>TSmfSong</name>
    <message>
        <source>SMFヘッダの読み出しに失敗しました。</source>
        <translation>The SMF header could not be read.</translation>
    </message>
    <message>
        <source>MIDIファイルではありません。</source>
        <translation>This is not a MIDI file.</translation>
    </message>
    <message>
        <source>MIDIファイルのトラック%1ヘッダが壊れています</source>
        <translation>The header of track %1 of the MIDI file is broken</translation>
    </message>
    <message>
        <source>MIDIファイルの分解能が0のため再生できません。</source>
        <translation>The MIDI file cannot be played because its resolution is 0.</translation>
    </message>
    <message>
        <source>MIDIファイルにトラックがないため再生できません。</source>
        <translation>The MIDI file cannot be played because it has no tracks.</translation>
    </message>
</context>
<context>
    <name>VavadizaFile</name>
    <message>
        <source>ファイル %1 を読み込めません。 %2 </source>
        <translation>The file %1 cannot be read. %2</translation>
    </message>
    <message>
        <source>ファイル %1 は開けません。 %2 </source>
        <translation>The file %1 cannot be opened. %2</translation>
    </message>
    <message>
        <source>指定されたファイルは試聴用ファイルではありません。</source>
        <translation>The file given is not an audition file.</translation>
    </message>
</context>
</TS>
