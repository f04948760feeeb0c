// LightMaterialTextured.ps, Direct3D 10 and 11 variants: the lit material's pixel program with
// a texture. The texel is premultiplied, so the highlight is scaled by its coverage.
//
// The back end binds g_txDiffuse at texture slot t0 and a sampler at slot s0 (Index 0). The
// input repeats the vertex program's outputs in their order, COLOR0 included though unread, so
// that each value sits in the register the vertex program writes it to.
Texture2D	g_txDiffuse : register( t0 );
SamplerState g_samLinear : register( s0 );

struct PS_INPUT
{
	float4 cColor	: COLOR0;
	float4 cLit	: COLOR1;
	float4 cHighlight	: COLOR2;
	float4 vTexcoord	: TEXCOORD0;
};

float4 PSMain( PS_INPUT Input ) : SV_TARGET
{
	float4 texel = g_txDiffuse.Sample( g_samLinear, Input.vTexcoord.xy );
	return float4( Input.cLit.rgb * texel.rgb + Input.cHighlight.rgb * texel.a, Input.cLit.a * texel.a );
}
