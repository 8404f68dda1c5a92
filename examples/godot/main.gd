# Signs in with the account named by KELVARIN_HANDLE and KELVARIN_APP_PASSWORD (on the PDS in
# KELVARIN_PDS, or the default one), reads its profile record, and prints every signal.
extends Node

@onready var client: AtprotoClient = $Client


func _ready() -> void:
	client.authenticated.connect(_on_authenticated)
	client.authentication_failed.connect(func(error, message): print("authentication_failed ", error, ": ", message))
	client.session_expired.connect(func(): print("session_expired"))
	client.logged_out.connect(func(): print("logged_out"))
	client.record_received.connect(func(id, result): print("record_received ", id, " ", result))
	client.request_failed.connect(func(id, error, message): print("request_failed ", id, " ", error, ": ", message))
	client.oauth_url_ready.connect(func(url): print("oauth_url_ready ", url))

	var pds := OS.get_environment("KELVARIN_PDS")
	if pds != "":
		client.configure(pds, "")
	if OS.get_environment("KELVARIN_HANDLE") != "":
		client.login(OS.get_environment("KELVARIN_HANDLE"), OS.get_environment("KELVARIN_APP_PASSWORD"))
	else:
		client.restore()  # the session a previous run stored in the keychain


func _on_authenticated(session: Dictionary) -> void:
	print("authenticated ", session)
	var id := client.request_get_record("", "app.bsky.actor.profile", "self")
	print("request ", id, " started")
