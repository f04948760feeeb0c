// LightMaterial.ps, Direct3D 10 and 11 variants: the lit material's pixel program without a
// texture, the colour the vertex program made. Binds nothing.
struct PS_INPUT
{
	float4 cColor	: COLOR0;
};

float4 PSMain( PS_INPUT Input ) : SV_TARGET
{
	return Input.cColor;
}
